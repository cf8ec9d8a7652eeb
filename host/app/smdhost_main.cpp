// smdhost: loads a device plug-in, opens a Modbus link (serial RTU, TCP, or
// the simulated unit on a pseudo-terminal), polls the unit on a schedule,
// runs control commands, and writes events and history. With a site file it
// does the same for every unit on every bus the file names.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "host/app/single_unit_site.h"
#include "host/app/site_check.h"
#include "host/app/site_host.h"
#include "host/app/site_settings.h"
#include "host/app/smdhost_options.h"
#include "host/app/token_command.h"
#include "host/app/verify_audit.h"
#include "host/northbound/map_document.h"
#include "host/system/journal_stream.h"
#include "host/system/local_time.h"
#include "host/system/sink_paths.h"
#include "host/unit_types/unit_type.h"
#include "modbus/host_port.h"
#include "ventorq_build_facts.h"

namespace {

using smd::Fail;
using smd::kExitUsage;

constexpr char kDescription[] =
    "smdhost polls one unit through a device plug-in over Modbus RTU or TCP, or the built-in "
    "simulated unit, runs control commands, and writes events and history; with --site, every "
    "unit on every bus of a site file.";

// --check: every check of a start but opening, binding and writing, then
// what the site is, on standard output. The faults go where a start's go.
// The map a SCADA imports, made from the same table the server serves by.
int PrintModbusMap(const std::string& format) {
  const smd::RegisterMap* map = smd::FindRegisterMap(smd::DefaultUnitType().record_type());
  if (map == nullptr) return Fail(smd::kExitFailure, "the default unit type has no Modbus map");
  std::cout << (format == "json" ? smd::northbound::MapJson(*map) : smd::northbound::MapCsv(*map))
            << std::flush;
  return 0;
}

int CheckSite(const smd::HostOptions& o, const smd::Site& site) {
  std::optional<smd::web::WebSettings> web;
  std::optional<smd::MqttSettings> mqtt;
  std::string password;
  const bool http_good = smd::ReadHttpSettings(o, site, web);
  const bool mqtt_good = smd::ReadMqttSettings(o, site, mqtt, password);
  smd::FaultLines faults;
  smd::CheckSinkFiles(site, faults);
  for (const std::string& fault : faults) std::cerr << "smdhost: " + fault + "\n";
  std::cerr << std::flush;
  if (!http_good || !mqtt_good || !faults.empty()) return kExitUsage;
  const std::string listen = web ? smd::HostPortText(web->host, web->port) : std::string();
  for (const std::string& line : smd::DescribeSite(site, listen, mqtt)) std::cout << line << "\n";
  std::cout << o.site_path << ": good" << std::endl;
  return 0;
}

// A site's run: the line per round only for a unit alone on its site, and
// not in the journal, unless --verbose asks for every unit's.
smd::SiteRunOptions SiteFileRun(const smd::HostOptions& o, const smd::Site& site) {
  std::size_t units = 0;
  for (const smd::SiteBus& bus : site.buses) units += bus.units.size();
  const bool journal = smd::IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
  smd::SiteRunOptions run;
  run.rounds = o.rounds;
  run.trace = o.trace;
  run.round_lines = o.verbose || (units == 1 && !journal);
  return run;
}

// The command line's one unit: a line per round and per command unless the
// events go to a file, its commands and snapshots as asked.
smd::SiteRunOptions SingleUnitRun(const smd::HostOptions& o) {
  smd::SiteRunOptions run;
  run.style = smd::RunStyle::kSingleUnit;
  run.rounds = o.rounds;
  run.trace = o.trace;
  run.round_lines = o.events_path.empty();
  run.snapshot = o.snapshot;
  run.commands = o.commands;
  return run;
}

// The command line's one unit, checked before anything is opened.
int RunSingleUnit(smd::HostOptions& o, const std::vector<const CLI::Option*>& simulation) {
  std::string error;
  if (!smd::FinishOptions(o, simulation, error)) return Fail(kExitUsage, error + " (see --help)");
  // Each would wreck the other's file.
  if (!o.events_path.empty() && !o.history_path.empty() &&
      smd::SameFile(o.events_path, o.history_path)) {
    return Fail(kExitUsage, "--events " + o.events_path + " and --history " + o.history_path +
                                " name the same file (see --help)");
  }
  return smd::RunSite(o, {}, smd::SingleUnitSite(o), SingleUnitRun(o));
}

}  // namespace

int main(int argc, char** argv) {
  // `smdhost ... | head`: once the reader is gone, the plug-in's lines on
  // standard output just fail; polling and history go on.
  signal(SIGPIPE, SIG_IGN);
  smd::ReadLocalZone();
  // `smdhost token ...` keeps the tokens file and runs nothing else.
  if (argc >= 2 && std::string(argv[1]) == "token") return smd::RunTokenCommand(argc - 1, argv + 1);
  smd::HostOptions options;
  CLI::App app(kDescription, "smdhost");
  const auto simulation = smd::DefineOptions(
      app, options, smd::BesideThisProgram(smd::DefaultUnitType().plugin_file()));
  app.set_version_flag("--version", std::string("smdhost ") + ventorq::kVersion,
                       "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return Fail(kExitUsage, std::string(e.what()) + " (see --help)");
  }
  options.interval_given = app.count("--interval") > 0;
  if (!options.modbus_map.empty()) return PrintModbusMap(options.modbus_map);
  if (!options.verify_audit.empty())
    return smd::VerifyAudit(options.verify_audit, std::cout, std::cerr);
  if (options.site_path.empty()) return RunSingleUnit(options, simulation);
  smd::Site site;
  const smd::SiteLocations where = smd::ProgramLocations(ventorq::kPackagePluginFolder);
  if (!smd::SiteFromFile(options, where, site)) return kExitUsage;
  if (options.check) return CheckSite(options, site);
  return smd::RunSite(options, where, site, SiteFileRun(options, site));
}
