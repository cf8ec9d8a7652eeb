#include "host/app/site_host.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/app/plugin_output.h"
#include "host/board/site_board.h"
#include "host/config/site_changes.h"
#include "host/input/audit_entry.h"
#include "host/mqtt/mqtt_bridge.h"
#include "host/northbound/modbus_server.h"
#include "host/northbound/snmp_agent.h"
#include "host/notify/notifier.h"
#include "host/notify/notify_metrics.h"
#include "host/sinks/sink_losses.h"
#include "host/system/journal_stream.h"
#include "host/system/stop_signals.h"
#include "host/web/web_server.h"
#include "modbus/host_port.h"

namespace smd {

namespace {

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

bool SameWeb(const std::optional<web::WebSettings>& a, const std::optional<web::WebSettings>& b) {
  if (!a || !b) return !a && !b;
  return a->host == b->host && a->port == b->port && a->tokens == b->tokens &&
         a->history_path == b->history_path;
}

// The clients and the board they read. The board outlives the run that
// publishes on it; the server and the MQTT client, which read it and ask
// the run for commands, go first. Boards replaced by a reload are kept
// until the end: a unit may still hold its seat on one while it moves.
class SiteClients {
 public:
  explicit SiteClients(ClientSettings settings) : settings_(std::move(settings)) {}

  const ClientSettings& settings() const { return settings_; }
  // Where the run publishes; none when no client reads.
  SiteBoard* board() const { return board_; }

  // The board, before the run is made.
  void MakeBoard(const std::string& site_name) {
    board_ = nullptr;
    if (!settings_.web && !settings_.mqtt && !settings_.modbus && !settings_.snmp &&
        !settings_.notify) {
      return;
    }
    boards_.push_back(std::make_unique<SiteBoard>(site_name));
    board_ = boards_.back().get();
    // The SNMP unit table reads its values from the same copies.
    if (settings_.modbus || settings_.snmp) board_->ServeRegisters();
  }

  // Before the run opens the site: the MQTT client tells the board how
  // often it wants the units' values.
  void Attach(SiteRun& run) {
    run_ = &run;
    if (settings_.mqtt) {
      bridge_ = std::make_unique<mqtt::Bridge>(*board_, run, *settings_.mqtt, settings_.password,
                                               SinkNotice);
    }
  }

  bool Start(std::string& error, std::optional<web::ListenSocket> listener = std::nullopt) {
    StartSnmp();
    if ((bridge_ && !bridge_->Start(error)) || !StartModbus(error) || !StartNotifier(error)) {
      if (listener) close(listener->fd);
      return false;
    }
    if (!settings_.web) return true;
    server_ = std::make_unique<web::WebServer>(*board_, *run_, *settings_.web);
    if (!server_->Start(error, std::move(listener))) return false;
    SinkNotice("HTTP on " + HostPortText(settings_.web->host, server_->port()));
    return true;
  }

  // Ends the clients' waits and their streams of events, so the server
  // stops at once.
  void Stop() {
    if (board_) board_->Close();
    if (server_) server_->Stop();
    if (bridge_) bridge_->Stop();
    if (modbus_) modbus_->Stop();
    if (notifier_) notifier_->Stop();
  }

  // At the host's end: the subagent goes on across reloads.
  void StopSnmp() {
    if (snmp_) snmp_->Stop();
  }

  // New clients on a new board, for the site as it now runs. The old ones
  // go first: the board's indexes of units change.
  void Replace(ClientSettings settings, const std::string& site_name) {
    std::optional<web::ListenSocket> listener = HandOverListener(settings);
    Stop();
    server_.reset();
    bridge_.reset();
    modbus_.reset();
    notifier_.reset();
    // The subagent keeps its connection to the master agent; its settings
    // take effect at the next start.
    settings.snmp = settings_.snmp;
    settings_ = std::move(settings);
    const std::vector<UnitPlace> told = ToldPlaces();
    MakeBoard(site_name);
    if (!board_) return;
    Attach(*run_);
    if (bridge_) bridge_->TakeOver(told);
    run_->MoveToBoard(*board_);
    std::string error;
    if (!Start(error, std::move(listener))) SinkNotice("reload: " + error);
  }

 private:
  // The subagent connects by itself, and again whenever the master agent
  // comes back: a master that is away is no reason to stop the site.
  void StartSnmp() {
    if (!settings_.snmp) return;
    if (snmp_) {
      snmp_->Rebind(*board_);
      return;
    }
    snmp_ = std::make_unique<northbound::SnmpAgent>(*board_, *settings_.snmp, SinkNotice);
    snmp_->Start();
    SinkNotice("SNMP AgentX subagent of " + settings_.snmp->agentx);
  }

  // Notifications follow the board from the start; what they had told
  // before a reload or a restart is read back from their queue folder.
  bool StartNotifier(std::string& error) {
    if (!settings_.notify) return true;
    notifier_ = std::make_unique<Notifier>(*board_, *settings_.notify, settings_.notify_secrets,
                                           SinkNotice);
    if (!notifier_->Start(error)) return false;
    Notifier* notifier = notifier_.get();
    board_->AddMetrics([notifier] { return NotifyMetricsText(notifier->Figures()); });
    SinkNotice("notify: " + std::to_string(settings_.notify->channels.size()) +
               " channel(s), queue in " + settings_.notify->queue_folder);
    return true;
  }

  bool StartModbus(std::string& error) {
    if (!settings_.modbus) return true;
    modbus_ = std::make_unique<northbound::ModbusServer>(*board_, *run_, *settings_.modbus);
    if (!modbus_->Start(error)) return false;
    SinkNotice("Modbus TCP on " + HostPortText(settings_.modbus->host, modbus_->port()));
    return true;
  }

  // The HTTP listener, kept open for the server that follows when it is
  // to listen where this one does: clients that come during the reload
  // wait in the queue instead of being refused.
  std::optional<web::ListenSocket> HandOverListener(const ClientSettings& next) {
    const std::optional<web::WebSettings>& now = settings_.web;
    if (!server_ || !now || !next.web || now->host != next.web->host ||
        now->port != next.web->port) {
      return std::nullopt;
    }
    if (board_) board_->Close();
    return server_->StopAndHandOver();
  }

  // The units on the board so far, as the clients told of them.
  std::vector<UnitPlace> ToldPlaces() const {
    std::vector<UnitPlace> told;
    if (!board_) return told;
    for (std::size_t unit = 0; unit < board_->unit_count(); ++unit)
      told.push_back(board_->place(unit));
    return told;
  }

  ClientSettings settings_;
  SiteRun* run_ = nullptr;
  std::vector<std::unique_ptr<SiteBoard>> boards_;
  SiteBoard* board_ = nullptr;
  std::unique_ptr<mqtt::Bridge> bridge_;
  std::unique_ptr<web::WebServer> server_;
  std::unique_ptr<northbound::ModbusServer> modbus_;
  std::unique_ptr<northbound::SnmpAgent> snmp_;
  std::unique_ptr<Notifier> notifier_;
};

// A reload in the audit trail: the site file, and what came of it.
void AuditReload(SiteRun& run, const std::string& site_path, std::string result) {
  AuditEntry entry;
  entry.kind = AuditKind::kReload;
  entry.who = {"signal", "SIGHUP", ""};
  entry.what = "site file " + site_path + " read again";
  entry.result = std::move(result);
  run.Audit(std::move(entry));
}

// The site file read again and applied; its faults said, with the running
// site left as it is.
void Reload(const HostOptions& o, const SiteLocations& where, SiteRun& run, SiteClients& clients) {
  SinkNotice("reload: reading " + o.site_path);
  Site next;
  ClientSettings settings;
  if (!SiteFromFile(o, where, next) || !ReadClientSettings(o, next, settings)) {
    SinkNotice("reload: " + o.site_path + " refused; the site goes on unchanged");
    AuditReload(run, o.site_path, "refused; the site goes on unchanged");
    return;
  }
  const SiteChanges changes = CompareSites(run.site(), next);
  const bool web_changed = !SameWeb(clients.settings().web, settings.web);
  const bool mqtt_changed =
      changes.mqtt_changed ||
      (settings.mqtt.has_value() && settings.password != clients.settings().password);
  std::string described;
  for (const std::string& line : DescribeChanges(changes, run.site(), next)) {
    SinkNotice("reload: " + line);
    described += (described.empty() ? "" : "; ") + line;
  }
  AuditReload(run, o.site_path, described.empty() ? "applied" : "applied: " + described);
  run.Apply(next, changes);
  const bool modbus_changed = changes.modbus_server_changed;
  // New settings, or a secret file whose content changed.
  const bool notify_changed = settings.notify != clients.settings().notify ||
                              settings.notify_secrets != clients.settings().notify_secrets;
  if (settings.snmp != clients.settings().snmp) {
    SinkNotice("reload: the SNMP subagent's new settings take effect at the next start");
  }
  if (changes.units_changed() || web_changed || mqtt_changed || modbus_changed || notify_changed) {
    if (web_changed) SinkNotice("reload: the HTTP listener follows its new settings");
    if (mqtt_changed) SinkNotice("reload: the MQTT client follows its new settings");
    if (modbus_changed) SinkNotice("reload: the Modbus server follows its new settings");
    if (notify_changed) SinkNotice("reload: notifications follow their new settings");
    clients.Replace(std::move(settings), run.site().name);
  }
  if (!changes.any() && !web_changed && !mqtt_changed && !notify_changed) {
    SinkNotice("reload: nothing changed");
  }
}

// Says what the run did; rounds whose events or history were lost are no
// clean run.
int FinishRun(SiteRun& run, SiteClients& clients) {
  run.Stop();
  clients.Stop();
  clients.StopSnmp();
  const SinkLosses losses = run.Finish();
  std::vector<std::string> summary = run.SummaryLines();
  summary.back() += LossItems(losses);
  for (const std::string& line : summary) std::cerr << "smdhost: " + line + "\n";
  std::cerr << std::flush;
  return losses.any() ? kExitFailure : 0;
}

// Until the run ends (its rounds done, or stopped), reloads as they are
// asked for, on this thread.
class ReloadLoop {
 public:
  void Ask() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_;
    changed_.notify_all();
  }
  void Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // False once the run ended.
  bool NextReload() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || asked_ > 0; });
    if (ended_) return false;
    asked_ = 0;  // asked twice while busy: one reading of the file serves both
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0;
  bool ended_ = false;
};

}  // namespace

int RunSite(const HostOptions& o, const SiteLocations& where, const Site& site,
            SiteRunOptions options) {
  ClientSettings wanted;
  if (!ReadClientSettings(o, site, wanted)) return kExitUsage;
  // Outlives the run, so the plug-in's lines up to its unloading are in.
  PluginOutputRoute plugin_output;
  std::string error;
  const bool stdout_is_journal = IsJournalStream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
  if (!RoutePluginOutput(site.plugin_output, stdout_is_journal, plugin_output, error)) {
    return Fail(kExitFailure, error);
  }
  SiteClients clients(std::move(wanted));
  clients.MakeBoard(site.name);
  options.board = clients.board();
  SiteRun run(site, std::move(options), std::cerr, SinkNotice);
  clients.Attach(run);
  // From here on SIGINT and SIGTERM end the run after the exchange under
  // way, a second one at once, and SIGHUP reloads a site file; every thread
  // started below inherits the blocked signals.
  ReloadLoop reloads;
  std::function<void()> on_reload;
  if (!o.site_path.empty()) on_reload = [&reloads] { reloads.Ask(); };
  StopSignals signals([&run](int) { run.Stop(); }, StopAtOnce, on_reload);
  if (!run.Open(error)) return Fail(kExitFailure, error);
  if (!clients.Start(error)) return Fail(kExitFailure, error);
  run.Start();
  std::thread waiter([&] {
    run.Wait();
    reloads.Ended();
  });
  while (reloads.NextReload()) Reload(o, where, run, clients);
  waiter.join();
  return FinishRun(run, clients);
}

}  // namespace smd
