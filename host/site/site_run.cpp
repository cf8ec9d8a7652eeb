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

// A bus's link lost and reopened, said once for all its units. On a site, a
// link that keeps failing to open for the same reason is said once, not at
// every try; a single unit's console says every try, as it always has.
class BusNotices : public BusListener {
 public:
  BusNotices(std::string label, std::ostream& console, bool repeats)
      : label_(std::move(label)), console_(console), repeats_(repeats) {}

  // The link could not be opened at start: from here on it is a link lost.
  void ClosedAtStart(const std::string& message) {
    said_closed_ = message;
    Say("link closed: " + message + "; reopening");
  }

  void OnLinkState(bool open, const std::string& message) override {
    if (!repeats_ && !open && !message.empty() && message == said_closed_) return;
    said_closed_ = open ? std::string() : message;
    Say(open              ? "link open again; polling resumes"
        : message.empty() ? "link lost; reopening"
                          : "link still closed: " + message);
  }

 private:
  void Say(const std::string& text) { console_ << label_ + text + "\n" << std::flush; }

  const std::string label_;
  std::ostream& console_;
  const bool repeats_;
  std::string said_closed_;  // the last reason said for a link that stays closed
};

}  // namespace

// Members in the order they are made; destroyed the other way round, so a
// device goes before the library that made it.
struct SiteRun::Unit {
  ~Unit() {
    if (device) DeviceAccess::Attach(*device, nullptr);
  }

  const SiteUnit* settings = nullptr;
  std::shared_ptr<PluginLibrary> plugin;
  std::unique_ptr<DeviceServices> services;
  std::unique_ptr<UnitRun> run;
  // The sinks of its rounds besides `run`, each only where it has work.
  std::unique_ptr<TrendSampler> trends;
  std::unique_ptr<SnapshotEvents> snapshot_events;
  std::unique_ptr<UnitConsole> console;
  std::unique_ptr<BoardPublisher> board;
  std::unique_ptr<RoundFanOut> rounds;  // hears its rounds on the worker
  std::unique_ptr<SMDSPDevice> device;
  SPModbus* modbus = nullptr;
  std::size_t index = 0;  // in its bus worker
  Bus* bus = nullptr;
};

// The worker is declared last: it goes first, before the units it polls and
// the link it polls them on.
struct SiteRun::Bus {
  const SiteBus* settings = nullptr;
  std::unique_ptr<sim::SimulatedLine> simulated;
  std::unique_ptr<LibmodbusLink> link;
  std::unique_ptr<BusNotices> notices;
  SteadyWorkerClock clock;
  std::vector<std::unique_ptr<Unit>> units;
  std::unique_ptr<BusWorker> worker;
};

SiteRun::SiteRun(const Site& site, SiteRunOptions options, std::ostream& console, Notice notice)
    : site_(site),
      options_(std::move(options)),
      console_(console),
      notice_(std::move(notice)),
      sinks_(std::make_unique<SiteSinks>()) {}

SiteRun::~SiteRun() {
  for (auto& bus : buses_) {
    if (bus->worker) bus->worker->Stop();
  }
}

std::string SiteRun::BusLabel(const Bus& bus) const {
  return options_.style == RunStyle::kSite ? "bus " + bus.settings->name + ": " : std::string();
}

// The plug-ins first, each loaded once for every unit that names it: the
// files are opened only for devices that can be made.
bool SiteRun::MakeDevices(std::string& error) {
  for (const SiteBus& settings : site_.buses) {
    Bus* bus = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      buses_.push_back(std::make_unique<Bus>());
      bus = buses_.back().get();
    }
    bus->settings = &settings;
    for (const SiteUnit& unit : settings.units) {
      if (!MakeDevice(unit, *bus, error)) return false;
    }
  }
  return true;
}

bool SiteRun::MakeDevice(const SiteUnit& settings, Bus& bus, std::string& error) {
  auto unit = std::make_unique<Unit>();
  unit->settings = &settings;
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
  for (const SiteBus& bus : site_.buses) unit_count_ += bus.units.size();
  if (!MakeDevices(error)) return false;
  if (!sinks_->Open(site_, options_.style == RunStyle::kSite, notice_, error)) return false;
  for (auto& bus : buses_) {
    if (!OpenBus(*bus, error)) return false;
    if (options_.board) AddToBoard(*bus);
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
                        bus.settings->kind != SiteBus::Kind::kSimulate;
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
  const SiteBus& settings = *bus.settings;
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
  const SiteUnit& settings = *unit.settings;
  const bool site = options_.style == RunStyle::kSite;
  unit.services =
      std::make_unique<DeviceServices>(settings.data_id, sinks_->events(), sinks_->history());
  if (sinks_->events() && site) sinks_->events()->SetBus(settings.data_id, bus.settings->name);
  DeviceAccess::Attach(*unit.device, unit.services.get());
  unit.device->Init({}, settings.data_id, settings.config);
  unit.device->InitSetting(settings.config);

  RunSettings run;
  run.data_id = settings.data_id;
  run.rounds = options_.rounds;
  run.console = options_.round_lines;
  run.commands = options_.commands;
  if (site) run.label = UnitLabel(*bus.settings, settings);
  auto unit_run = std::make_unique<UnitRun>(run, *unit.services, sinks_->events(), console_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unit.run = std::move(unit_run);
    // A stop that came while the site was being opened holds for this unit too.
    if (stopped_) unit.run->Stop();
  }
  MakeSinks(bus, unit);
}

// In the order they hear a round: the trend sample, the snapshot event,
// the console, the board, and last the run, which says when the run is
// over. The fan-out hands the round's history batch over after all of them.
void SiteRun::MakeSinks(const Bus& bus, Unit& unit) {
  const SiteUnit& settings = *unit.settings;
  const bool site = options_.style == RunStyle::kSite;
  if (sinks_->history() && !settings.trends.empty()) {
    unit.trends = std::make_unique<TrendSampler>(
        settings.trends, WorkerSeconds(settings.trend_period), *unit.services);
  }
  if (options_.snapshot && sinks_->events()) {
    unit.snapshot_events = std::make_unique<SnapshotEvents>(settings.data_id, *sinks_->events());
  }
  UnitConsoleSettings console;
  if (site) console.label = UnitLabel(*bus.settings, settings);
  console.round_lines = options_.round_lines;
  console.alarm_lines = site;
  console.lost_after = settings.lost_after;
  unit.console = std::make_unique<UnitConsole>(std::move(console), console_);
  if (options_.board) unit.board = std::make_unique<BoardPublisher>();
  unit.rounds = std::make_unique<RoundFanOut>(*unit.modbus, *unit.services);
  unit.rounds->set_sinks({unit.trends.get(), unit.snapshot_events.get(), unit.console.get(),
                          unit.board.get(), unit.run.get()});
}

void SiteRun::AddToWorker(Bus& bus, Unit& unit) {
  const SiteUnit& settings = *unit.settings;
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
// bus's totals are read live.
void SiteRun::AddToBoard(Bus& bus) {
  SiteBoard& board = *options_.board;
  BusWorker* worker = bus.worker.get();
  LibmodbusLink* link = bus.link.get();
  const std::size_t bus_index = board.AddBus(bus.settings->name, link->BusName(), [worker, link] {
    return BusFigures{worker->bus_totals(), link->counters()};
  });
  for (const auto& unit : bus.units) {
    const SiteUnit& settings = *unit->settings;
    UnitPlace place;
    place.data_id = settings.data_id;
    place.bus = bus_index;
    place.slave = settings.slave;
    place.name = settings.name;
    place.location = settings.location;
    place.plugin = std::filesystem::path(settings.plugin).filename().string();
    place.trends = settings.trends;
    place.config = settings.config;
    // The set points are read with the trends, trends or not: a standing
    // reader (MQTT) shows them, and a client's set point command is checked
    // against them.
    std::vector<std::string> read = settings.trends;
    if (const UnitType* type = UnitTypeOfPlugin(place.plugin)) {
      place.command_codes = type->command_codes();
      place.guard = GuardOf(*type, settings.limits);
      for (const SetPointControl& control : type->set_points()) {
        const std::string key = control.value.key;
        if (std::find(read.begin(), read.end(), key) == read.end()) read.push_back(key);
      }
    }
    const std::size_t index = board.AddUnit(std::move(place));
    unit->board->set_seat({&board, index, std::move(read), unit->settings->lost_after});
    unit->run->set_board(&board, index);
    std::lock_guard<std::mutex> lock(mutex_);
    if (board_units_.size() <= index) board_units_.resize(index + 1, nullptr);
    board_units_[index] = unit.get();
  }
}

void SiteRun::Start() {
  sinks_->Start();
  for (auto& bus : buses_) bus->worker->Start();
}

void SiteRun::Wait() {
  for (auto& bus : buses_) {
    for (auto& unit : bus->units) unit->run->Wait();
  }
}

void SiteRun::Stop() {
  {
    // A signal may come while Open() still adds buses and units.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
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
  if (options_.board) options_.board->Close();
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
    // Buses and units no longer change once Open() is done.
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

SinkLosses SiteRun::Finish() {
  for (auto& bus : buses_) bus->worker->Stop();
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
  WorkerTotals site;
  for (const auto& bus : buses_) {
    const WorkerTotals totals = bus->worker->bus_totals();
    site.completed += totals.completed;
    site.failed += totals.failed;
    lines.push_back("bus " + bus->settings->name + " (" + bus->link->BusName() +
                    "): " + SummaryLine(bus->worker->bus_totals(), bus->link->counters()));
    for (const auto& unit : bus->units) {
      lines.push_back("  unit " + std::to_string(unit->settings->data_id) + " slave " +
                      std::to_string(unit->settings->slave) + ": " +
                      UnitSummaryLine(bus->worker->totals(unit->index)));
    }
  }
  lines.push_back("site " + site_.name + ": " + std::to_string(unit_count_) + " units on " +
                  std::to_string(buses_.size()) + " buses, " + std::to_string(site.completed) +
                  " rounds completed, " + std::to_string(site.failed) + " failed");
  return lines;
}

}  // namespace smd
