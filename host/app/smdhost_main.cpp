// smdhost: loads a device plug-in, opens a Modbus link (serial RTU, TCP, or
// the simulated unit on a pseudo-terminal), polls the unit on a schedule,
// runs control commands, and writes events and history. With a site file it
// does the same for every unit on every bus the file names.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "host/app/plugin_output.h"
#include "host/app/single_unit_site.h"
#include "host/app/site_check.h"
#include "host/app/smdhost_options.h"
#include "host/board/site_board.h"
#include "host/config/site_file.h"
#include "host/config/site_mqtt.h"
#include "host/mqtt/mqtt_bridge.h"
#include "host/mqtt/password_file.h"
#include "host/sinks/sink_losses.h"
#include "host/site/site_run.h"
#include "host/system/journal_stream.h"
#include "host/system/sink_paths.h"
#include "host/system/stop_signals.h"
#include "host/unit_types/unit_type.h"
#include "host/web/token_file.h"
#include "host/web/web_server.h"
#include "modbus/host_port.h"
#include "ventorq_build_facts.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr char kDescription[] =
    "smdhost polls one unit through a device plug-in over Modbus RTU or TCP, or the built-in "
    "simulated unit, runs control commands, and writes events and history; with --site, every "
    "unit on every bus of a site file.";

int Fail(int status, const std::string& reason) {
  std::cerr << "smdhost: " << reason << std::endl;
  return status;
}

// What the events file and the history say while the run goes on, from
// whichever thread: one line each, handed to the stream in one piece.
void SinkNotice(const std::string& text) { std::cerr << "smdhost: " + text + "\n" << std::flush; }

// A second SIGINT or SIGTERM: the person will not wait for the exchange under
// way. Nothing is left half-written: an event line is a single write and the
// history commits whole rounds in WAL mode. One write, no stream: another
// thread may hold std::cerr's lock.
[[noreturn]] void StopAtOnce(int signal_number) {
  const std::string line = std::string("smdhost: second ") +
                           (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                           ": stopped at once, the exchange under way abandoned\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nowhere left to say it; the exit status still tells.
  }
  _exit(kExitFailure);
}

// The plug-in built with this program sits beside it.
std::string BesideThisProgram(const char* name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path() / name).string();
}

// The HTTP listener's settings from the site file and --http; false (a
// usage error, said) when the address is malformed or the token file
// cannot be read. `web` stays empty when no listener is asked for.
bool HttpSettings(const smd::HostOptions& o, const smd::Site& site,
                  std::optional<smd::web::WebSettings>& web) {
  const std::string listen = o.http_listen.empty() ? site.http_listen : o.http_listen;
  if (listen.empty()) return true;
  smd::web::WebSettings settings;
  std::string why;
  if (!smd::ParseListenAddress(listen, settings.host, settings.port, why)) {
    Fail(kExitUsage, "--http '" + listen + "': " + why + " (see --help)");
    return false;
  }
  if (!site.token_file.empty()) {
    std::string token, warning;
    if (!smd::web::ReadTokenFile(site.token_file, token, why, warning)) {
      Fail(kExitUsage, o.site_path + ": " + why);
      return false;
    }
    if (!warning.empty()) std::cerr << "smdhost: warning: " + warning + "\n" << std::flush;
    settings.token = std::move(token);
  }
  settings.history_path = site.history;
  web = std::move(settings);
  return true;
}

// The MQTT client's settings from the site file and --mqtt, and the
// password from its file; false (a usage error, said) when the broker's
// HOST:PORT is malformed or the password file cannot be read. `mqtt` stays
// empty when no client is asked for.
bool MqttSettings(const smd::HostOptions& o, const smd::Site& site,
                  std::optional<smd::MqttSettings>& mqtt, std::string& password) {
  mqtt = site.mqtt;
  if (!o.mqtt_broker.empty()) {
    if (!mqtt) mqtt = smd::DefaultMqtt(site.name);
    std::string why;
    if (!smd::ParseHostPort(o.mqtt_broker, mqtt->host, mqtt->port, why)) {
      Fail(kExitUsage, "--mqtt '" + o.mqtt_broker + "': " + why + " (see --help)");
      return false;
    }
  }
  if (!mqtt || mqtt->password_file.empty()) return true;
  std::string why, warning;
  if (!smd::mqtt::ReadPasswordFile(mqtt->password_file, password, why, warning)) {
    Fail(kExitUsage, o.site_path + ": " + why);
    return false;
  }
  if (!warning.empty()) std::cerr << "smdhost: warning: " + warning + "\n" << std::flush;
  return true;
}

// The site file read and checked, with what the command line puts in its
// place. Every fault of the file, a plug-in that does not load included, is
// said before anything is opened; false then.
bool SiteFromFile(const smd::HostOptions& o, smd::Site& site) {
  smd::SiteLocations where;
  where.program_folder = std::filesystem::path(BesideThisProgram("")).parent_path().string();
  where.default_plugin = smd::DefaultUnitType().plugin_file();
  where.package_plugin_folder = ventorq::kPackagePluginFolder;
  smd::SiteOverrides overrides;
  if (o.interval_given) overrides.interval = o.interval;
  smd::FaultLines faults;
  if (smd::LoadSite(o.site_path, where, site, faults, overrides)) smd::CheckPlugins(site, faults);
  if (!o.events_path.empty()) {
    // A file named on the command line is taken as --events always was.
    site.events = o.events_path;
    site.events_detail = smd::EventDetail::kAll;
    site.events_limits = {};
  }
  if (!o.history_path.empty()) site.history = o.history_path;
  // The site file's own pair is checked with its other members; what the
  // command line puts in its place is checked here.
  const bool overridden = !o.events_path.empty() || !o.history_path.empty();
  if (overridden && !site.events.empty() && !site.history.empty() &&
      smd::SameFile(site.events, site.history)) {
    faults.push_back("events " + site.events + " and history " + site.history +
                     " name the same file");
  }
  for (const std::string& fault : faults) {
    std::cerr << "smdhost: " + o.site_path + ": " + fault + "\n";
  }
  std::cerr << std::flush;
  return faults.empty();
}

// --check: every check of a start but opening, binding and writing, then
// what the site is, on standard output. The faults go where a start's go.
int CheckSite(const smd::HostOptions& o, const smd::Site& site) {
  std::optional<smd::web::WebSettings> web;
  std::optional<smd::MqttSettings> mqtt;
  std::string password;
  const bool http_good = HttpSettings(o, site, web);
  const bool mqtt_good = MqttSettings(o, site, mqtt, password);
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

// What the HTTP server and the MQTT client are asked to be; each only when
// asked for.
struct ClientSettings {
  std::optional<smd::web::WebSettings> web;
  std::optional<smd::MqttSettings> mqtt;
  std::string password;
};

// The HTTP server and the MQTT client, which read the board and ask the run
// for commands: made after both, so that they go first.
struct Clients {
  std::unique_ptr<smd::mqtt::Bridge> bridge;
  std::unique_ptr<smd::web::WebServer> server;
};

bool StartServer(Clients& clients, const smd::web::WebSettings& web, smd::SiteBoard& board,
                 smd::SiteRun& run, std::string& error) {
  clients.server = std::make_unique<smd::web::WebServer>(board, run, web);
  if (!clients.server->Start(error)) return false;
  std::cerr << "smdhost: HTTP on " + smd::HostPortText(web.host, clients.server->port()) + "\n"
            << std::flush;
  return true;
}

// Ends the clients' waits and their streams of events, so the server stops
// at once; then says what the run did.
int FinishRun(smd::SiteRun& run, Clients& clients) {
  run.Stop();
  if (clients.server) clients.server->Stop();
  if (clients.bridge) clients.bridge->Stop();
  const smd::SinkLosses losses = run.Finish();
  std::vector<std::string> summary = run.SummaryLines();
  summary.back() += smd::LossItems(losses);
  for (const std::string& line : summary) std::cerr << "smdhost: " + line + "\n";
  std::cerr << std::flush;
  // Rounds whose events or history were lost are no clean run.
  return losses.any() ? kExitFailure : 0;
}

int RunSite(const smd::HostOptions& o, const smd::Site& site, smd::SiteRunOptions options) {
  ClientSettings wanted;
  if (!HttpSettings(o, site, wanted.web)) return kExitUsage;
  if (!MqttSettings(o, site, wanted.mqtt, wanted.password)) return kExitUsage;
  // Outlives the run, so the plug-in's lines up to its unloading are in.
  smd::PluginOutputRoute plugin_output;
  std::string route_error;
  const bool stdout_is_journal = smd::IsJournalStream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
  if (!smd::RoutePluginOutput(site.plugin_output, stdout_is_journal, plugin_output, route_error)) {
    return Fail(kExitFailure, route_error);
  }
  // The board outlives the run that publishes on it; the server and the
  // MQTT client, which read it and ask the run for commands, go first.
  std::unique_ptr<smd::SiteBoard> board;
  if (wanted.web || wanted.mqtt) board = std::make_unique<smd::SiteBoard>(site.name);
  options.board = board.get();
  smd::SiteRun run(site, std::move(options), std::cerr, SinkNotice);
  Clients clients;
  // Before the run opens the site: it tells the board how often it wants
  // the units' values.
  if (wanted.mqtt) {
    clients.bridge = std::make_unique<smd::mqtt::Bridge>(*board, run, *wanted.mqtt,
                                                         std::move(wanted.password), SinkNotice);
  }
  // From here on SIGINT and SIGTERM end the run after the exchange under
  // way, a second one at once; every thread started below inherits the
  // blocked signals.
  smd::StopSignals signals([&run](int) { run.Stop(); }, StopAtOnce);
  std::string error;
  if (!run.Open(error)) return Fail(kExitFailure, error);
  if (clients.bridge && !clients.bridge->Start(error)) return Fail(kExitFailure, error);
  if (wanted.web && !StartServer(clients, *wanted.web, *board, run, error)) {
    return Fail(kExitFailure, error);
  }
  run.Start();
  run.Wait();
  return FinishRun(run, clients);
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
  return RunSite(o, smd::SingleUnitSite(o), SingleUnitRun(o));
}

}  // namespace

int main(int argc, char** argv) {
  // `smdhost ... | head`: once the reader is gone, the plug-in's lines on
  // standard output just fail; polling and history go on.
  signal(SIGPIPE, SIG_IGN);
  smd::HostOptions options;
  CLI::App app(kDescription, "smdhost");
  const auto simulation =
      smd::DefineOptions(app, options, BesideThisProgram(smd::DefaultUnitType().plugin_file()));
  app.set_version_flag("--version", std::string("smdhost ") + ventorq::kVersion,
                       "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return Fail(kExitUsage, std::string(e.what()) + " (see --help)");
  }
  options.interval_given = app.count("--interval") > 0;
  if (options.site_path.empty()) return RunSingleUnit(options, simulation);
  smd::Site site;
  if (!SiteFromFile(options, site)) return kExitUsage;
  if (options.check) return CheckSite(options, site);
  return RunSite(options, site, SiteFileRun(options, site));
}
