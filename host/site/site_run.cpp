#include "host/site/site_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

#include "host/bus/bus_worker.h"
#include "host/bus/poll_interval.h"
#include "host/config/unit_name.h"
#include "host/history/audit_trail.h"
#include "host/history/history_writer.h"
#include "host/runtime/device_access.h"
#include "host/runtime/plugin_library.h"
#include "host/sinks/console_lines.h"
#include "host/sinks/device_services.h"
#include "host/sinks/event_log.h"
#include "host/sinks/round_fan_out.h"
#include "host/sinks/snapshot_events.h"
#include "host/sinks/trend_sampler.h"
#include "host/sinks/unit_console.h"
#include "host/site/board_publisher.h"
#include "host/site/command_guards.h"
#include "host/site/site_run_parts.h"
#include "host/site/site_sinks.h"
#include "host/site/unit_run.h"
#include "host/unit_types/unit_type.h"
#include "modbus/libmodbus_link.h"
#include "sim/simulated_line.h"

namespace smd {

namespace {

// What a person reads before each line of a unit: its data id (and name),
// bus and address, so that lines of 32 units can be told apart.
std::string UnitLabel(const SiteBus& bus, const SiteUnit& unit) {
  const std::string name = unit.name.empty() ? "" : " " + QuotedWords(unit.name);
  return "unit " + std::to_string(unit.data_id) + name + " (" + bus.name + " slave " +
         std::to_string(unit.slave) + "): ";
}

}  // namespace

SiteRun::SiteRun(const Site& site, SiteRunOptions options, std::ostream& console, Notice notice)
    : site_(site),
      options_(std::move(options)),
      console_(console),
      notice_(std::move(notice)),
      sinks_(std::make_unique<SiteSinks>()),
      board_(options_.board) {}

SiteRun::~SiteRun() {
  for (auto& bus : buses_) {
    if (bus->worker) bus->worker->Stop();
  }
}

std::string SiteRun::BusLabel(const Bus& bus) const {
  return options_.style == RunStyle::kSite ? "bus " + bus.settings.name + ": " : std::string();
}

// The plug-ins first, each loaded once for every unit that names it: the
// files are opened only for devices that can be made.
bool SiteRun::MakeDevices(std::string& error) {
  for (const SiteBus& settings : site_.buses) {
    Bus* bus = MakeBus(settings);
    for (const SiteUnit& unit : settings.units) {
      if (!MakeDevice(unit, *bus, error)) return false;
    }
  }
  return true;
}

SiteRun::Bus* SiteRun::MakeBus(const SiteBus& settings) {
  auto bus = std::make_unique<Bus>();
  bus->settings = settings;
  std::lock_guard<std::mutex> lock(mutex_);
  buses_.push_back(std::move(bus));
  return buses_.back().get();
}

bool SiteRun::MakeDevice(const SiteUnit& settings, Bus& bus, std::string& error) {
  auto unit = std::make_unique<Unit>();
  unit->settings = settings;
  unit->bus = &bus;
  std::shared_ptr<PluginLibrary>& plugin = plugins_[settings.plugin];
  std::string why;
  if (!plugin) plugin = PluginLibrary::Load(settings.plugin, why);
  if (!plugin) {
    plugins_.erase(settings.plugin);
    error = "cannot load the plug-in " + settings.plugin + ": " + why;
    return false;
  }
  unit->plugin = plugin;
  unit->device = unit->plugin->CreateDevice();
  unit->modbus = dynamic_cast<SPModbus*>(unit->device.get());
  if (unit->modbus == nullptr) {
    error = options_.style == RunStyle::kSite
                ? "the device of " + settings.plugin + " is no Modbus device"
                : "the plug-in's device is no Modbus device";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  bus.units.push_back(std::move(unit));
  return true;
}

bool SiteRun::Open(std::string& error) {
  if (!MakeDevices(error)) return false;
  if (!sinks_->Open(site_, options_.style == RunStyle::kSite, notice_, error)) return false;
  // A site keeps the trail of who did what; the command line's one unit
  // only when it runs commands, so a history that only polled keeps the
  // tables it always had.
  const bool audited = options_.style == RunStyle::kSite || !options_.commands.empty();
  if (audited && !sinks_->OpenAudit(site_, notice_, error)) return false;
  for (auto& bus : buses_) {
    if (!OpenBus(*bus, error)) return false;
    if (board_) AddToBoard(*bus);
  }
  return true;
}

// The units' devices readied before the link opens, then one worker polls
// them all on it.
bool SiteRun::OpenBus(Bus& bus, std::string& error) {
  for (auto& unit : bus.units) ReadyUnit(bus, *unit);
  bus.notices =
      std::make_unique<BusNotices>(BusLabel(bus), console_, options_.style != RunStyle::kSite);
  if (!OpenLink(bus, error)) {
    // On a site, an adapter not plugged in or a gateway still down is a
    // link lost like any other: the other buses are polled meanwhile, and
    // the worker reopens it. Simulated units that do not start are a fault
    // of the site file.
    const bool reopen = options_.style == RunStyle::kSite && bus.link &&
                        bus.settings.kind != SiteBus::Kind::kSimulate;
    if (!reopen) {
      error = BusLabel(bus) + error;
      return false;
    }
    bus.notices->ClosedAtStart(error);
    error.clear();
  }
  BusOptions bus_options;
  bus_options.unit_retry_max = WorkerSeconds(site_.lost_retry_max_s);
  bus.worker = std::make_unique<BusWorker>(*bus.link, bus.clock, *bus.notices, bus_options);
  for (auto& unit : bus.units) AddToWorker(bus, *unit);
  return true;
}

bool SiteRun::OpenLink(Bus& bus, std::string& error) {
  const SiteBus& settings = bus.settings;
  LinkSettings link;
  link.serial = settings.serial;
  link.slave = settings.units.empty() ? 1 : settings.units.front().slave;
  link.response_timeout = std::chrono::milliseconds(settings.timeout_ms);
  link.trace = options_.trace;
  if (settings.kind == SiteBus::Kind::kTcp) {
    link.transport = LinkSettings::Transport::kTcp;
    link.host = settings.tcp_host;
    link.port = settings.tcp_port;
  }
  if (settings.kind == SiteBus::Kind::kSimulate) {
    try {
      bus.simulated =
          sim::SimulatedLine::OnPty(settings.simulated, {settings.serial.format, link.slave});
    } catch (const std::exception& e) {
      error = std::string(options_.style == RunStyle::kSite ? "cannot start the simulated units: "
                                                            : "cannot start the simulated unit: ") +
              e.what();
      return false;
    }
    link.serial.device = bus.simulated->server().device_path();
  }
  bus.link = std::make_unique<LibmodbusLink>(link);
  return bus.link->Open(error);
}

// The unit's services on the site's sinks, its device initialised, its run
// and the sinks of its rounds.
void SiteRun::ReadyUnit(Bus& bus, Unit& unit) {
  const SiteUnit& settings = unit.settings;
  const bool site = options_.style == RunStyle::kSite;
  unit.services =
      std::make_unique<DeviceServices>(settings.data_id, sinks_->events(), sinks_->history());
  if (sinks_->events() && site) sinks_->events()->SetBus(settings.data_id, bus.settings.name);
  DeviceAccess::Attach(*unit.device, unit.services.get());
  unit.device->Init({}, settings.data_id, settings.config);
  unit.device->InitSetting(settings.config);

  RunSettings run;
  run.data_id = settings.data_id;
  run.rounds = options_.rounds;
  run.console = options_.round_lines;
  run.commands = options_.commands;
  if (site) run.label = UnitLabel(bus.settings, settings);
  auto unit_run = std::make_unique<UnitRun>(run, *unit.services, sinks_->events(), console_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unit.run = std::move(unit_run);
    // A stop that came while the site was being opened holds for this unit too.
    if (stopped_) unit.run->Stop();
  }
  if (sinks_->audit()) unit.run->set_audit(sinks_->audit(), PlaceOf(unit, 0));
  MakeSinks(bus, unit);
}

// In the order they hear a round: the trend sample, the snapshot event,
// the console, the board, and last the run, which says when the run is
// over. The fan-out hands the round's history batch over after all of them.
void SiteRun::MakeSinks(const Bus& bus, Unit& unit) {
  const SiteUnit& settings = unit.settings;
  const bool site = options_.style == RunStyle::kSite;
  if (sinks_->history() && !settings.trends.empty()) {
    unit.trends = std::make_unique<TrendSampler>(
        settings.trends, WorkerSeconds(settings.trend_period), *unit.services);
  }
  if (options_.snapshot && sinks_->events()) {
    unit.snapshot_events = std::make_unique<SnapshotEvents>(settings.data_id, *sinks_->events());
  }
  UnitConsoleSettings console;
  if (site) console.label = UnitLabel(bus.settings, settings);
  console.round_lines = options_.round_lines;
  console.alarm_lines = site;
  console.lost_after = settings.lost_after;
  unit.console = std::make_unique<UnitConsole>(std::move(console), console_);
  // A site's units may be given a board by a reload; the single unit's
  // only at start.
  if (board_ || site) unit.board = std::make_unique<BoardPublisher>();
  unit.rounds = std::make_unique<RoundFanOut>(*unit.modbus, *unit.services);
  unit.rounds->set_sinks({unit.trends.get(), unit.snapshot_events.get(), unit.console.get(),
                          unit.board.get(), unit.run.get()});
}

void SiteRun::AddToWorker(Bus& bus, Unit& unit) {
  const SiteUnit& settings = unit.settings;
  BusUnit polled;
  polled.device = unit.modbus;
  polled.slave = settings.slave;
  polled.interval = WorkerSeconds(settings.interval);
  polled.lost_after = settings.lost_after;
  polled.rounds = options_.rounds;
  polled.listener = unit.rounds.get();
  unit.index = bus.worker->AddUnit(polled);
  unit.run->set_worker(bus.worker.get(), unit.index);
}

// What clients read of the bus and its units; the link's counters and the
// bus's totals are read live. Before the workers start.
void SiteRun::AddToBoard(Bus& bus) {
  SiteBoard& board = *board_;
  BusWorker* worker = bus.worker.get();
  LibmodbusLink* link = bus.link.get();
  const std::size_t bus_index = board.AddBus(bus.settings.name, link->BusName(), [worker, link] {
    return BusFigures{worker->bus_totals(), link->counters()};
  });
  std::vector<std::pair<std::size_t, Unit*>> seated;
  for (const auto& unit : bus.units) {
    const std::size_t index = board.AddUnit(PlaceOf(*unit, bus_index));
    unit->board->set_seat(SeatOn(board, index, *unit));
    unit->run->set_board(&board, index);
    unit->board_index = index;
    seated.emplace_back(index, unit.get());
  }
  IndexBoardUnits(seated);
}

UnitPlace SiteRun::PlaceOf(const Unit& unit, std::size_t bus_index) const {
  const SiteUnit& settings = unit.settings;
  UnitPlace place;
  place.data_id = settings.data_id;
  place.bus = bus_index;
  place.slave = settings.slave;
  place.server_id = settings.server_id;
  place.name = settings.name;
  place.location = settings.location;
  place.plugin = std::filesystem::path(settings.plugin).filename().string();
  place.trends = settings.trends;
  place.trend_period = settings.trend_period;
  place.interval = settings.interval;
  place.config = settings.config;
  if (const UnitType* type = UnitTypeOfPlugin(place.plugin)) {
    place.command_codes = type->command_codes();
    place.guard = GuardOf(*type, settings.limits);
  }
  return place;
}

// The set points are read with the trends, trends or not: a standing
// reader (MQTT) shows them, and a client's set point command is checked
// against them. The unit's type gives the values' resolution.
BoardSeat SiteRun::SeatOn(SiteBoard& board, std::size_t index, const Unit& unit) const {
  const std::string plugin = std::filesystem::path(unit.settings.plugin).filename().string();
  return {&board, index, ValuesRead(unit), unit.settings.lost_after, UnitTypeOfPlugin(plugin)};
}

std::vector<std::string> SiteRun::ValuesRead(const Unit& unit) const {
  std::vector<std::string> read = unit.settings.trends;
  const std::string plugin = std::filesystem::path(unit.settings.plugin).filename().string();
  const UnitType* type = UnitTypeOfPlugin(plugin);
  if (type == nullptr) return read;
  for (const SetPointControl& control : type->set_points()) {
    const std::string& key = control.value.key;
    if (std::find(read.begin(), read.end(), key) == read.end()) read.push_back(key);
  }
  return read;
}

void SiteRun::IndexBoardUnits(const std::vector<std::pair<std::size_t, Unit*>>& seated) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [index, unit] : seated) {
    if (board_units_.size() <= index) board_units_.resize(index + 1, nullptr);
    board_units_[index] = unit;
  }
}

void SiteRun::Start() {
  sinks_->Start();
  for (auto& bus : buses_) bus->worker->Start();
}

// A reload may add units whose rounds are to be waited for too: the wait
// starts over until a whole pass saw the same units.
void SiteRun::Wait() {
  for (;;) {
    std::vector<UnitRun*> runs;
    std::uint64_t shape = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      shape = shape_;
      for (auto& bus : buses_) {
        for (auto& unit : bus->units) {
          if (!unit->removed) runs.push_back(unit->run.get());
        }
      }
    }
    // Units are never destroyed before the run: a removed one's run is
    // stopped, which ends its wait.
    for (UnitRun* run : runs) run->Wait();
    std::unique_lock<std::mutex> lock(mutex_);
    applied_.wait(lock, [this] { return stopped_ || !applying_; });
    if (stopped_ || shape == shape_) return;
  }
}

void SiteRun::Stop() {
  SiteBoard* board = nullptr;
  {
    // A signal may come while Open() still adds buses and units.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    board = board_;
    applied_.notify_all();
    for (auto& bus : buses_) {
      for (auto& unit : bus->units) {
        if (unit->run) unit->run->Stop();
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    clients_stopped_ = true;
  }
  client_done_.notify_all();
  if (board) board->Close();
}

// What a client's job and its waiter share; the waiter may have gone when
// the job runs.
struct SiteRun::ClientJob {
  bool done = false;
};

SiteActions::Reply SiteRun::RunForClient(
    std::size_t board_unit, std::chrono::milliseconds limit,
    std::function<void(Unit&, SPModbus&, ExchangeDriver&)> job) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Unit* unit = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (board_unit < board_units_.size()) unit = board_units_[board_unit];
  }
  if (unit == nullptr) return Reply::kNoSuchUnit;
  auto shared = std::make_shared<ClientJob>();
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    if (clients_stopped_) return Reply::kStopping;
  }
  unit->bus->worker->Post(unit->index, [this, unit, shared, job = std::move(job)](
                                           SPModbus& device, ExchangeDriver& driver) {
    job(*unit, device, driver);
    {
      std::lock_guard<std::mutex> lock(client_mutex_);
      shared->done = true;
    }
    client_done_.notify_all();
  });
  std::unique_lock<std::mutex> lock(client_mutex_);
  client_done_.wait_until(lock, deadline, [&] { return shared->done || clients_stopped_; });
  if (shared->done) return Reply::kDone;
  return clients_stopped_ ? Reply::kStopping : Reply::kTimedOut;
}

SiteActions::Reply SiteRun::CommandUnit(std::size_t board_unit, const HostCommand& command,
                                        std::chrono::milliseconds limit, CommandOutcome& outcome) {
  auto result = std::make_shared<CommandOutcome>();
  const Reply reply = RunForClient(
      board_unit, limit, [command, result](Unit& unit, SPModbus& device, ExchangeDriver& driver) {
        *result = unit.run->RunClientCommand(device, driver, command);
      });
  // The job wrote its outcome before it said it was done, under the lock
  // the wait took.
  if (reply == Reply::kDone) outcome = *result;
  return reply;
}

SiteActions::Reply SiteRun::ReadSnapshot(std::size_t board_unit, std::chrono::milliseconds limit) {
  return RunForClient(board_unit, limit, [](Unit& unit, SPModbus& device, ExchangeDriver&) {
    unit.board->ReadForClient(device);
  });
}

std::uint64_t SiteRun::Audit(AuditEntry entry) {
  AuditTrail* trail = sinks_ ? sinks_->audit() : nullptr;
  return trail != nullptr ? trail->Record(std::move(entry)) : 0;
}

// An acknowledgement is a person's act: the trail keeps who, beside the
// alarm's own history.
void SiteRun::RecordAcknowledgement(std::uint32_t data_id, const ActiveAlarm& alarm,
                                    const CommandAuthor& author) {
  if (!alarm.acknowledged) return;
  AuditEntry entry;
  entry.kind = AuditKind::kAcknowledgement;
  entry.who = author;
  entry.unit = data_id;
  entry.what = "Acknowledged alarm " + alarm.id + " (" + alarm.name + "), raised " + alarm.since;
  entry.after = alarm.acknowledged->note;
  entry.result = "acknowledged";
  Audit(std::move(entry));
}

void SiteRun::AlarmAcknowledged(std::uint32_t data_id, const ActiveAlarm& alarm,
                                const CommandAuthor& author) {
  RecordAcknowledgement(data_id, alarm, author);
  // Only a site's history keeps acknowledgements; the writer's queue takes
  // it from any thread.
  HistoryWriter* history = sinks_->history();
  if (options_.style != RunStyle::kSite || history == nullptr || !alarm.acknowledged) return;
  HistoryBatch batch;
  const AlarmAcknowledgement& acknowledgement = *alarm.acknowledged;
  batch.acknowledgements.push_back({data_id, alarm.id, alarm.since, acknowledgement.by,
                                    acknowledgement.note, acknowledgement.time});
  history->Enqueue(std::move(batch));
}

SinkLosses SiteRun::Finish() {
  for (auto& bus : buses_) {
    if (bus->worker) bus->worker->Stop();
  }
  // What the last rounds and transitions left in each unit's batch.
  for (auto& bus : buses_) {
    for (auto& unit : bus->units) unit->services->EndRound();
  }
  return sinks_->Finish();
}

std::vector<std::string> SiteRun::SummaryLines() const {
  std::vector<std::string> lines;
  if (options_.style == RunStyle::kSingleUnit) {
    for (const auto& bus : buses_) {
      for (const auto& unit : bus->units) {
        lines.push_back(SummaryLine(bus->worker->totals(unit->index), bus->link->counters()));
      }
    }
    return lines;
  }
  // Buses and units removed by a reload are listed too, so the lines add
  // up to the site's totals.
  WorkerTotals site;
  std::size_t buses = 0, units = 0;
  for (const auto& bus : buses_) {
    if (!bus->worker) continue;  // never opened
    const WorkerTotals totals = bus->worker->bus_totals();
    site.completed += totals.completed;
    site.failed += totals.failed;
    buses += bus->removed ? 0 : 1;
    lines.push_back("bus " + bus->settings.name + (bus->removed ? " (removed)" : "") + " (" +
                    bus->link->BusName() + "): " + SummaryLine(totals, bus->link->counters()));
    for (const auto& unit : bus->units) {
      const bool removed = unit->removed || bus->removed;
      units += removed ? 0 : 1;
      lines.push_back("  unit " + std::to_string(unit->settings.data_id) + " slave " +
                      std::to_string(unit->settings.slave) + (removed ? " (removed)" : "") + ": " +
                      UnitSummaryLine(bus->worker->totals(unit->index)));
    }
  }
  lines.push_back("site " + site_.name + ": " + std::to_string(units) + " units on " +
                  std::to_string(buses) + " buses, " + std::to_string(site.completed) +
                  " rounds completed, " + std::to_string(site.failed) + " failed");
  return lines;
}

}  // namespace smd
