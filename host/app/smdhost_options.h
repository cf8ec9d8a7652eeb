// smdhost's command line: the link, the device, the run, and the simulated
// unit's options (shared with ventorq-sim).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/bus/lost_after.h"
#include "host/bus/poll_interval.h"
#include "host/input/host_command.h"
#include "modbus/character_format.h"
#include "sdk/json.h"
#include "sim/sim_options.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace smd {

struct HostOptions {
  // link
  bool simulate = false;
  std::string serial;
  std::string tcp;  // HOST:PORT as given
  CharacterFormat format;
  int slave = 1;
  int timeout_ms = 500;
  // device
  std::string plugin;
  std::uint32_t data_id = 1;
  std::string config_path;
  // run
  double interval = kDefaultIntervalSeconds;
  std::uint64_t rounds = 0;
  std::vector<std::string> command_texts;
  bool snapshot = false;
  std::string events_path;
  std::string history_path;
  bool trace = false;
  sim::SimOptions sim;
  // site
  std::string site_path;
  bool verbose = false;
  std::string modbus_map;       // --modbus-map csv|json: print the Modbus server's map, run nothing
  bool check = false;           // --check: read and check the site, say what it is, run nothing
  std::string http_listen;      // ADDR:PORT as given; overrides the site file's
  std::string mqtt_broker;      // HOST:PORT as given; overrides the site file's
  bool interval_given = false;  // --interval overrides the site file's intervals
  std::string verify_audit;     // --verify-audit HISTORY: check its audit trail, run nothing

  // Filled in by FinishOptions.
  std::string tcp_host;
  int tcp_port = 0;
  std::vector<HostCommand> commands;
  Json::Value config{Json::objectValue};
  int lost_after = kDefaultLostAfter;  // config: "host": {"communicationLostAfter": N}
};

// Defines every option; `default_plugin` is shown and used when --plugin is
// not given. Returns the simulated unit's options.
std::vector<const CLI::Option*> DefineOptions(CLI::App& app, HostOptions& options,
                                              const std::string& default_plugin);

// What CLI11 cannot check: HOST:PORT, the commands, the configuration file,
// simulation options without --simulate. False with `error` set.
bool FinishOptions(HostOptions& options, const std::vector<const CLI::Option*>& simulation,
                   std::string& error);

}  // namespace smd
