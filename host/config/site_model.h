// What a site file describes, as plain data: the buses smdhost polls, each
// with its link and units, and where the site's events and history go.
// Everything here has been checked and every path resolved (see
// site_file.h); the host takes it as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/bus/lost_after.h"
#include "host/bus/poll_interval.h"
#include "host/config/site_limits.h"
#include "host/mqtt/mqtt_settings.h"
#include "host/northbound/server_settings.h"
#include "host/northbound/snmp_settings.h"
#include "host/notify/notify_settings.h"
#include "host/system/rotating_file.h"
#include "modbus/link_settings.h"
#include "sdk/json.h"
#include "sim/simulated_line.h"

namespace smd {

// One unit on a bus: the device a plug-in drives at one slave address.
struct SiteUnit {
  std::uint32_t data_id = 0;
  int slave = 1;         // RTU slave address; TCP unit identifier
  std::string name;      // what people call it ("CRAC-2"); "" = none, shown by its data id
  std::string location;  // where it stands; "" = not said
  std::string plugin;    // the plug-in's resolved path
  double interval = kDefaultIntervalSeconds;  // see host/bus/poll_interval.h
  Json::Value config{Json::objectValue};      // handed to the device's InitSetting
  int lost_after = kDefaultLostAfter;         // config: "host": {"communicationLostAfter": N}
  // Numeric members of the unit's snapshot kept as trends, and how often a
  // sample of them is taken.
  std::vector<std::string> trends;
  double trend_period = 60;  // seconds
  // Each set point's limits: its type's, narrowed by the site and the unit.
  // Empty when the host knows no type of the unit's plug-in.
  SetPointLimits limits;
  // Its Modbus unit identifier on the host's server (config: "serverId");
  // its position in the site when not written; 0 when the site serves none.
  int server_id = 0;
};

// One slave address the simulated units of a simulate bus answer at: the
// bus's faults with this slave's own over them (line_rate and seed are
// always the bus's), and the alarm coils raised at start.
using SimulatedSlaveSettings = sim::SlaveSetup;

struct SiteBus {
  enum class Kind { kSerial, kTcp, kSimulate };

  std::string name;
  Kind kind = Kind::kSerial;
  // kSerial: the device and the character format; kSimulate: the format of
  // the pseudo-terminal the simulated unit answers on (no device).
  SerialLine serial;
  std::string tcp_host;  // kTcp: name or address
  int tcp_port = 0;      // kTcp
  int timeout_ms = 500;  // the longest a request waits for its whole answer
  // kSimulate: the addresses served. A unit at an address not among them is
  // allowed: it never answers, which is how a dead unit is simulated.
  std::vector<SimulatedSlaveSettings> simulated;
  bool line_rate = false;  // kSimulate: answers paced at the line's rate
  std::uint32_t seed = 1;  // kSimulate: seed of the fault draws
  std::vector<SiteUnit> units;
};

// Which lines the events file takes: every one, or those that say
// something changed or was asked (no records, no alarm-point reports).
enum class EventDetail { kAll, kChanges };

// Where the plug-in's own lines on standard output go.
struct PluginOutput {
  enum class Kind {
    kDebug,  // standard output as it is; on the journal, at debug priority
    kNone,   // dropped
    kFile,   // a file of their own, rotated
  };
  Kind kind = Kind::kDebug;
  std::string path;  // kFile: resolved path
  FileLimits limits;
};

inline constexpr int kMinKeepDays = 1;
inline constexpr int kMaxKeepDays = 3650;
// The audit trail is kept apart from the history's rows: 7 years by
// default, as records of who did what are commonly kept.
inline constexpr int kDefaultAuditKeepDays = 2557;
inline constexpr int kMaxAuditKeepDays = 36500;

struct Site {
  std::string name;
  std::string history;  // resolved path; "" = none
  std::string events;   // resolved path; "" = none
  // The events file written as a plain name always was: every line, one
  // file that grows; the object form chooses.
  EventDetail events_detail = EventDetail::kAll;
  FileLimits events_limits;
  PluginOutput plugin_output;
  std::vector<SiteBus> buses;
  // The longest back-off between tries of a unit that stopped answering.
  double lost_retry_max_s = 60;
  // History older than this many days is pruned.
  int keep_days = 30;
  // Audit entries older than this many days are pruned.
  int audit_keep_days = kDefaultAuditKeepDays;
  // The HTTP listener, "ADDR:PORT"; "" = none.
  std::string http_listen;
  // The file holding the bearer token commands over HTTP need (resolved
  // path); "" = commands over HTTP are refused.
  std::string token_file;
  // The tokens file: tokens with names and roles (resolved path); "" =
  // none. A site names this or token_file, never both.
  std::string tokens_file;
  // The MQTT client; absent: none (unless --mqtt asks for one).
  std::optional<MqttSettings> mqtt;
  // The Modbus TCP server of the units' values; absent: none.
  std::optional<ModbusServerSettings> modbus_server;
  // The AgentX subagent; absent: none.
  std::optional<SnmpSettings> snmp;
  // Notifications of alarms; absent: none.
  std::optional<NotifySettings> notify;
};

}  // namespace smd
