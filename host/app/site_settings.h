// What a site run is configured with, read from the site file and the
// command line: the site itself, checked, and the HTTP listener's and MQTT
// client's settings with their credentials read from their files. Read at
// start, by --check, and again at each reload. Every fault is said on
// standard error as it is found.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/app/smdhost_options.h"
#include "host/config/site_file.h"
#include "host/config/site_model.h"
#include "host/mqtt/mqtt_settings.h"
#include "host/notify/curl_channel.h"
#include "host/notify/notify_settings.h"
#include "host/web/web_server.h"

namespace smd {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "smdhost: REASON" on standard error; returns `status`.
int Fail(int status, const std::string& reason);

// The file `name` beside this program.
std::string BesideThisProgram(const char* name);

// False (a usage error, said) when the address is malformed or the token
// file cannot be read. `web` stays empty when no listener is asked for.
bool ReadHttpSettings(const HostOptions& o, const Site& site, std::optional<web::WebSettings>& web);
// False (a usage error, said) when the broker's HOST:PORT is malformed or
// the password file cannot be read. `mqtt` stays empty when no client is
// asked for.
bool ReadMqttSettings(const HostOptions& o, const Site& site, std::optional<MqttSettings>& mqtt,
                      std::string& password);

// The site file read and checked, with what the command line puts in its
// place. Every fault of the file, a plug-in that does not load included, is
// said before anything is opened; false then.
bool SiteFromFile(const HostOptions& o, const SiteLocations& where, Site& site);

// Where plug-ins named in a site file are looked for: beside the site
// file, beside this program, then in the packages' folder.
SiteLocations ProgramLocations(const std::string& package_plugin_folder);

// What the HTTP server and the MQTT client are asked to be; each only when
// asked for.
struct ClientSettings {
  std::optional<web::WebSettings> web;
  std::optional<MqttSettings> mqtt;
  std::string password;
  std::optional<ModbusServerSettings> modbus;
  std::optional<SnmpSettings> snmp;
  std::optional<NotifySettings> notify;
  std::map<std::string, ChannelSecrets> notify_secrets;  // by channel name
};

// Both of the above; false when either is refused.
bool ReadClientSettings(const HostOptions& o, const Site& site, ClientSettings& settings);

}  // namespace smd
