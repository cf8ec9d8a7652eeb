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

#include "host/sinks/console_lines.h"
#include "host/sinks/device_services.h"
#include "host/sinks/event_log.h"
#include "host/history/history_store.h"
#include "host/history/history_writer.h"
#include "host/mqtt/mqtt_bridge.h"
#include "host/mqtt/password_file.h"
#include "host/runtime/device_access.h"
#include "host/runtime/plugin_library.h"
#include "host/unit_types/unit_type.h"
#include "host/web/token_file.h"
#include "host/web/web_server.h"
#include "host/input/host_port.h"
#include "host/site/host_run.h"
#include "host/system/journal_stream.h"
#include "host/bus/link_worker.h"
#include "modbus/libmodbus_link.h"
#include "sim/simulated_unit.h"
#include "sim/slave_server.h"
#include "host/sinks/sink_losses.h"
#include "host/system/sink_paths.h"
#include "host/board/site_board.h"
#include "host/config/site_file.h"
#include "host/config/site_mqtt.h"
#include "host/site/site_run.h"
#include "host/app/smdhost_options.h"
#include "host/system/stop_signals.h"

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

// Hands over what the commands after the last round left, lets the history
// writer drain its queue, and counts what the sinks could not keep.
smd::SinkLosses CloseSinks(smd::DeviceServices& services, const smd::EventLog* events,
                           smd::HistoryWriter* history) {
  services.EndRound();
  smd::SinkLosses losses;
  if (events) losses.events_not_written = events->lines_not_written();
  if (history) {
    const smd::HistoryTotals totals = history->Finish();
    losses.history_dropped = totals.dropped;
    losses.history_not_saved = totals.not_saved;
  }
  return losses;
}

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

smd::LinkSettings LinkFor(const smd::HostOptions& o) {
  smd::LinkSettings link;
  link.transport =
      o.tcp.empty() ? smd::LinkSettings::Transport::kRtu : smd::LinkSettings::Transport::kTcp;
  link.serial = {o.serial, o.baud, o.parity[0], o.data_bits, o.stop_bits};
  link.host = o.tcp_host;
  link.port = o.tcp_port;
  link.slave = o.slave;
  link.response_timeout = std::chrono::milliseconds(o.timeout_ms);
  link.trace = o.trace;
  return link;
}

smd::WorkerOptions WorkerFor(const smd::HostOptions& o) {
  smd::WorkerOptions worker;
  worker.interval = std::chrono::duration_cast<smd::WorkerClock::Duration>(
      std::chrono::duration<double>(o.interval));
  worker.rounds = o.rounds;
  worker.lost_after = o.lost_after;
  return worker;
}

int Run(const smd::HostOptions& o) {
  std::unique_ptr<smd::PluginLibrary> plugin;
  std::unique_ptr<SMDSPDevice> device;
  try {
    plugin = std::make_unique<smd::PluginLibrary>(o.plugin);
    device = plugin->CreateDevice();
  } catch (const std::exception& e) {
    return Fail(kExitFailure, "cannot load the plug-in " + o.plugin + ": " + e.what());
  }
  auto* modbus = dynamic_cast<SPModbus*>(device.get());
  if (modbus == nullptr) return Fail(kExitFailure, "the plug-in's device is no Modbus device");

  std::string error;
  std::unique_ptr<smd::EventLog> events;
  if (!o.events_path.empty() &&
      !(events = smd::EventLog::Create(o.events_path, error, SinkNotice))) {
    return Fail(kExitFailure, error);
  }
  std::unique_ptr<smd::HistoryStore> history;
  if (!o.history_path.empty() && !(history = smd::HistoryStore::Open(o.history_path, error))) {
    return Fail(kExitFailure, error);
  }
  std::unique_ptr<smd::HistoryWriter> history_writer;
  if (history) history_writer = std::make_unique<smd::HistoryWriter>(*history, SinkNotice);

  smd::DeviceServices services(o.data_id, events.get(), history_writer.get());
  smd::DeviceAccess::Attach(*device, &services);
  device->Init({}, o.data_id, o.config);
  device->InitSetting(o.config);

  smd::RunSettings settings;
  settings.data_id = o.data_id;
  settings.rounds = o.rounds;
  settings.snapshot = o.snapshot;
  settings.console = o.events_path.empty();
  settings.commands = o.commands;
  settings.lost_after = o.lost_after;
  smd::HostRun run(settings, services, events.get(), std::cerr);
  // From here on SIGINT and SIGTERM end the run after the exchange under way,
  // a second one at once; every thread started below inherits the blocked
  // signals.
  smd::StopSignals signals([&run](int) { run.Stop(); }, StopAtOnce);

  smd::LinkSettings link_settings = LinkFor(o);
  std::unique_ptr<sim::SimulatedUnit> unit;
  std::unique_ptr<sim::SlaveServer> server;
  if (o.simulate) {
    try {
      unit = std::make_unique<sim::SimulatedUnit>();
      for (const int coil : o.sim.alarms) unit->SetAlarm(coil, true);
      const sim::LineOptions line{o.baud, o.parity[0], o.data_bits, o.stop_bits, o.slave};
      server = sim::SlaveServer::OnPty(*unit, line, o.sim.faults);
    } catch (const std::exception& e) {
      return Fail(kExitFailure, std::string("cannot start the simulated unit: ") + e.what());
    }
    link_settings.serial.device = server->device_path();
  }

  smd::LibmodbusLink link(link_settings);
  if (!link.Open(error)) return Fail(kExitFailure, error);

  smd::SteadyWorkerClock clock;
  smd::LinkWorker worker(link, *modbus, clock, run, WorkerFor(o));
  run.set_worker(&worker);
  // Started here, so that it too leaves the stop signals to their watcher.
  if (history_writer) history_writer->Start();
  worker.Start();
  run.Wait();
  worker.Stop();

  const smd::SinkLosses losses = CloseSinks(services, events.get(), history_writer.get());
  std::cerr << "smdhost: "
            << smd::SummaryLine(worker.totals(), link.counters()) + smd::LossItems(losses)
            << std::endl;
  smd::DeviceAccess::Attach(*device, nullptr);
  // Rounds whose events or history were lost are no clean run.
  return losses.any() ? kExitFailure : 0;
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

// A whole site from its file. Every fault of the file, a plug-in that does
// not load included, is said before anything is opened (exit 2).
int RunSite(const smd::HostOptions& o) {
  smd::SiteLocations where;
  where.program_folder = std::filesystem::path(BesideThisProgram("")).parent_path().string();
  where.default_plugin = smd::DefaultUnitType().plugin_file();
  smd::Site site;
  smd::FaultLines faults;
  if (smd::LoadSite(o.site_path, where, site, faults)) smd::CheckPlugins(site, faults);
  if (!o.events_path.empty()) site.events = o.events_path;
  if (!o.history_path.empty()) site.history = o.history_path;
  if (o.interval_given) {
    for (smd::SiteBus& bus : site.buses) {
      for (smd::SiteUnit& unit : bus.units) unit.interval = o.interval;
    }
  }
  // The site file's own pair is checked with its other members; what the
  // command line puts in its place is checked here.
  const bool overridden = !o.events_path.empty() || !o.history_path.empty();
  if (overridden && !site.events.empty() && !site.history.empty() &&
      smd::SameFile(site.events, site.history)) {
    faults.push_back("events " + site.events + " and history " + site.history +
                     " name the same file");
  }
  if (!faults.empty()) {
    for (const std::string& fault : faults)
      std::cerr << "smdhost: " + o.site_path + ": " + fault + "\n";
    std::cerr << std::flush;
    return kExitUsage;
  }

  std::optional<smd::web::WebSettings> web;
  if (!HttpSettings(o, site, web)) return kExitUsage;
  std::optional<smd::MqttSettings> mqtt;
  std::string password;
  if (!MqttSettings(o, site, mqtt, password)) return kExitUsage;

  // The board outlives the run that publishes on it; the server and the
  // MQTT client, which read it and ask the run for commands, go first.
  std::unique_ptr<smd::SiteBoard> board;
  if (web || mqtt) board = std::make_unique<smd::SiteBoard>(site.name);
  const bool journal = smd::IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
  smd::SiteRun run(site, {o.rounds, o.verbose, o.trace, board.get(), journal}, std::cerr,
                   SinkNotice);
  // Before the run opens the site: it tells the board how often it wants
  // the units' values.
  std::unique_ptr<smd::mqtt::Bridge> bridge;
  if (mqtt) {
    bridge = std::make_unique<smd::mqtt::Bridge>(*board, run, *mqtt, std::move(password),
                                                 SinkNotice);
  }
  smd::StopSignals signals([&run](int) { run.Stop(); }, StopAtOnce);
  std::string error;
  if (!run.Open(error)) return Fail(kExitFailure, error);
  if (bridge && !bridge->Start(error)) return Fail(kExitFailure, error);
  std::unique_ptr<smd::web::WebServer> server;
  if (web) {
    server = std::make_unique<smd::web::WebServer>(*board, run, *web);
    if (!server->Start(error)) return Fail(kExitFailure, error);
    std::cerr << "smdhost: HTTP on " + smd::HostPortText(web->host, server->port()) + "\n"
              << std::flush;
  }
  run.Start();
  run.Wait();
  // Ends the clients' waits and their streams of events, so the server
  // stops at once.
  run.Stop();
  if (server) server->Stop();
  if (bridge) bridge->Stop();
  const smd::SinkLosses losses = run.Finish();
  std::vector<std::string> summary = run.SummaryLines();
  summary.back() += smd::LossItems(losses);
  for (const std::string& line : summary) std::cerr << "smdhost: " + line + "\n";
  std::cerr << std::flush;
  return losses.any() ? kExitFailure : 0;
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    return Fail(kExitUsage, std::string(e.what()) + " (see --help)");
  }
  options.interval_given = app.count("--interval") > 0;
  if (!options.site_path.empty()) return RunSite(options);
  std::string error;
  if (!smd::FinishOptions(options, simulation, error)) {
    return Fail(kExitUsage, error + " (see --help)");
  }
  // Checked before anything is opened: each would wreck the other's file.
  if (!options.events_path.empty() && !options.history_path.empty() &&
      smd::SameFile(options.events_path, options.history_path)) {
    return Fail(kExitUsage, "--events " + options.events_path + " and --history " +
                                options.history_path + " name the same file (see --help)");
  }
  return Run(options);
}
