/*
 * Turns the site file and the command line into the settings a run is made from. SiteFromFile
 * comes first and fills a Site; the Read...Settings functions then take the addresses and the
 * names of the secret files from that Site, let the command line win where it gives an address,
 * and open the files. A fault is printed where it is found and the caller gets a plain false.
 * Nothing is kept between calls, so a reload can run the same steps again on fresh objects.
 */
#include "host/app/site_settings.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "host/config/site_file.h"
#include "host/config/site_mqtt.h"
#include "host/mqtt/password_file.h"
#include "host/notify/channel_secrets.h"
#include "host/system/sink_paths.h"
#include "host/unit_types/unit_type.h"
#include "host/web/token_file.h"
#include "host/web/tokens_file.h"
#include "modbus/host_port.h"

namespace smd {

int Fail(int status, const std::string& reason) {
  std::cerr << "smdhost: " << reason << std::endl;
  return status;
}

// Follows the link to the running executable, so the result does not depend on the working
// directory. When the link cannot be read the bare name comes back, and whoever opens it resolves
// it in its own way.
std::string BesideThisProgram(const char* name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path() / name).string();
}

namespace {

bool ReadTokensSettings(const HostOptions& o, const Site& site, web::WebSettings& settings) {
  std::vector<web::TokenEntry> entries;
  std::vector<std::string> faults;
  std::string warning;
  if (!web::ReadTokensFile(site.tokens_file, entries, faults, warning)) {
    for (const std::string& fault : faults)
      std::cerr << "smdhost: " + o.site_path + ": " + fault + "\n";
    std::cerr << std::flush;
    return false;
  }
  if (!warning.empty()) std::cerr << "smdhost: warning: " + warning + "\n" << std::flush;
  settings.tokens = web::TokenRing(std::move(entries));
  return true;
}

}  // namespace

bool ReadHttpSettings(const HostOptions& o, const Site& site,
                      std::optional<web::WebSettings>& web) {
  const std::string listen = o.http_listen.empty() ? site.http_listen : o.http_listen;
  if (listen.empty()) return true;
  web::WebSettings settings;
  std::string why;
  if (!ParseListenAddress(listen, settings.host, settings.port, why)) {
    Fail(kExitUsage, "--http '" + listen + "': " + why + " (see --help)");
    return false;
  }
  if (!site.token_file.empty()) {
    std::string token, warning;
    if (!web::ReadTokenFile(site.token_file, token, why, warning)) {
      Fail(kExitUsage, o.site_path + ": " + why);
      return false;
    }
    if (!warning.empty()) std::cerr << "smdhost: warning: " + warning + "\n" << std::flush;
    settings.tokens = web::TokenRing::SingleAdmin(token);
  }
  // Runs after the single token's step, so when a site names both files the ring from the tokens
  // file replaces the one-admin ring; the two are not merged.
  if (!site.tokens_file.empty() && !ReadTokensSettings(o, site, settings)) return false;
  settings.history_path = site.history;
  // Handed over last, so `web` stays as the caller passed it on each of the failures above.
  web = std::move(settings);
  return true;
}

bool ReadMqttSettings(const HostOptions& o, const Site& site, std::optional<MqttSettings>& mqtt,
                      std::string& password) {
  mqtt = site.mqtt;
  if (!o.mqtt_broker.empty()) {
    // A site without MQTT settings starts from the defaults under its own name; one that has them
    // keeps all but the host and port, which --mqtt replaces below.
    if (!mqtt) mqtt = DefaultMqtt(site.name);
    std::string why;
    if (!ParseHostPort(o.mqtt_broker, mqtt->host, mqtt->port, why)) {
      Fail(kExitUsage, "--mqtt '" + o.mqtt_broker + "': " + why + " (see --help)");
      return false;
    }
  }
  if (!mqtt || mqtt->password_file.empty()) return true;
  std::string why, warning;
  if (!mqtt::ReadPasswordFile(mqtt->password_file, password, why, warning)) {
    Fail(kExitUsage, o.site_path + ": " + why);
    return false;
  }
  if (!warning.empty()) std::cerr << "smdhost: warning: " + warning + "\n" << std::flush;
  return true;
}

// With an empty name BesideThisProgram returns the folder with a trailing slash, which
// parent_path() takes off: /usr/bin/smdhost gives /usr/bin/ and then /usr/bin.
SiteLocations ProgramLocations(const std::string& package_plugin_folder) {
  SiteLocations where;
  where.program_folder = std::filesystem::path(BesideThisProgram("")).parent_path().string();
  where.default_plugin = DefaultUnitType().plugin_file();
  where.package_plugin_folder = package_plugin_folder;
  return where;
}

bool SiteFromFile(const HostOptions& o, const SiteLocations& where, Site& site) {
  SiteOverrides overrides;
  // Passed on just when --interval was typed; otherwise the option's default would override the
  // intervals of the site file.
  if (o.interval_given) overrides.interval = o.interval;
  FaultLines faults;
  // A failed load skips the plug-ins but not the sink check below, so that fault is said in the
  // same go.
  if (LoadSite(o.site_path, where, site, faults, overrides)) CheckPlugins(site, faults);
  if (!o.events_path.empty()) {
    // A file named on the command line is taken as --events always was.
    site.events = o.events_path;
    site.events_detail = EventDetail::kAll;
    site.events_limits = {};
  }
  if (!o.history_path.empty()) site.history = o.history_path;
  // The site file's own pair is checked with its other members; what the
  // command line puts in its place is checked here.
  const bool overridden = !o.events_path.empty() || !o.history_path.empty();
  if (overridden && !site.events.empty() && !site.history.empty() &&
      SameFile(site.events, site.history)) {
    faults.push_back("events " + site.events + " and history " + site.history +
                     " name the same file");
  }
  for (const std::string& fault : faults) {
    std::cerr << "smdhost: " + o.site_path + ": " + fault + "\n";
  }
  std::cerr << std::flush;
  return faults.empty();
}

// The notification channels' secrets; false (a usage error, said) when a
// file cannot be read.
bool ReadNotifySettings(const HostOptions& o, const Site& site, ClientSettings& settings) {
  settings.notify = site.notify;
  if (!settings.notify) return true;
  std::string error;
  std::vector<std::string> warnings;
  const bool read = ReadChannelSecrets(*settings.notify, settings.notify_secrets, error, warnings);
  for (const std::string& warning : warnings) {
    std::cerr << "smdhost: warning: " + warning + "\n" << std::flush;
  }
  if (!read) Fail(kExitUsage, o.site_path + ": " + error);
  return read;
}

bool ReadClientSettings(const HostOptions& o, const Site& site, ClientSettings& settings) {
  settings.modbus = site.modbus_server;
  settings.snmp = site.snmp;
  // The chain stops at the first refusal, so on false `settings` may be half filled and must not
  // be used; a fault in a later file shows once the earlier one is mended.
  return ReadHttpSettings(o, site, settings.web) &&
         ReadMqttSettings(o, site, settings.mqtt, settings.password) &&
         ReadNotifySettings(o, site, settings);
}

}  // namespace smd
