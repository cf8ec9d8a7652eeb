/*
 * Runs a whole site in one process: opens the shared events file and history, then gives each bus
 * its link, its worker and its units. Rounds go from the worker to a unit's listener, which is the
 * trend sampler if the unit has one and its run otherwise. Client calls become jobs posted to the
 * worker of the unit's bus, while the caller waits for the answer. The order is Open, Start, Wait,
 * Finish; Stop may come from another thread at any point. `mutex_` covers the lists of buses and
 * units while they grow, `client_mutex_` the state of the client jobs.
 */
#include "site_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

#include "bus_worker.h"
#include "console_lines.h"
#include "device_services.h"
#include "event_log.h"
#include "history_retention.h"
#include "history_store.h"
#include "history_writer.h"
#include "host/runtime/device_access.h"
#include "host/runtime/plugin_library.h"
#include "host/unit_types/unit_type.h"
#include "host_run.h"
#include "modbus/libmodbus_link.h"
#include "sim/simulated_unit.h"
#include "sim/slave_server.h"
#include "trend_sampler.h"
#include "worker_clock.h"

namespace smd {

namespace {

// Settings give seconds as fractions; the cast drops what is finer than the clock's tick, so with
// a millisecond tick 0.2509 becomes 250 ms.
WorkerClock::Duration Seconds(double seconds) {
  return std::chrono::duration_cast<WorkerClock::Duration>(std::chrono::duration<double>(seconds));
}

// What a person reads before each line of a unit: its data id, bus and
// address, so that lines of 32 units can be told apart.
std::string UnitLabel(const SiteBus& bus, const SiteUnit& unit) {
  // Data id 7 at slave 3 of bus north gives "unit 7 (north slave 3): ".
  return "unit " + std::to_string(unit.data_id) + " (" + bus.name + " slave " +
         std::to_string(unit.slave) + "): ";
}

// A bus's link lost and reopened, said once for all its units.
class BusNotices : public BusListener {
 public:
  BusNotices(std::string label, std::ostream& console)
      : label_(std::move(label)), console_(console) {}

  void OnLinkState(bool open, const std::string& message) override {
    // `open` decides first, whatever the message says. When the link is not open, an empty message
    // stands for the loss itself and a filled one for a reopening that failed, with its reason.
    const std::string text = open              ? "link open again; polling resumes"
                             : message.empty() ? "link lost; reopening"
                                               : "link still closed: " + message;
    // Label, text and line break are joined first and go out in one insertion, because the notices
    // of all buses write to this one console.
    console_ << label_ + text + "\n" << std::flush;
  }

 private:
  const std::string label_;
  std::ostream& console_;
};

}  // namespace

// Each is null when the site does not name it. The writer and the retention work on the store, so
// it is declared before them and destroyed after them; the writer goes before the retention that
// runs on its thread.
struct SiteRun::Sinks {
  std::unique_ptr<EventLog> events;
  std::unique_ptr<HistoryStore> history;
  std::unique_ptr<HistoryRetention> retention;  // runs on the writer's thread
  std::unique_ptr<HistoryWriter> writer;
};

// Members in the order they are made; destroyed the other way round, so a
// device goes before the library that made it.
struct SiteRun::Unit {
  // Runs before any member is destroyed, so the device no longer points to the services when its
  // own destructor runs. `device` is null when the plug-in could not be loaded.
  ~Unit() {
    if (device) DeviceAccess::Attach(*device, nullptr);
  }

  const SiteUnit* settings = nullptr;
  // Shared by all units of the same plug-in path; the library stays loaded at least until this
  // unit's device is gone.
  std::shared_ptr<PluginLibrary> plugin;
  std::unique_ptr<DeviceServices> services;
  std::unique_ptr<HostRun> run;
  std::unique_ptr<TrendSampler> trends;  // hears the rounds before `run`
  std::unique_ptr<SMDSPDevice> device;
  // The same object as `device`, seen as a Modbus device; not owned.
  SPModbus* modbus = nullptr;
  std::size_t index = 0;  // in its bus worker
  Bus* bus = nullptr;
};

// The worker is declared last: it goes first, before the units it polls and
// the link it polls them on.
struct SiteRun::Bus {
  const SiteBus* settings = nullptr;
  // The server is given plain pointers to these units, so they are declared before it and outlive
  // it.
  std::vector<std::unique_ptr<sim::SimulatedUnit>> simulated;
  std::unique_ptr<sim::SlaveServer> server;
  std::unique_ptr<LibmodbusLink> link;
  std::unique_ptr<BusNotices> notices;
  SteadyWorkerClock clock;
  std::vector<std::unique_ptr<Unit>> units;
  std::unique_ptr<BusWorker> worker;
};

SiteRun::SiteRun(const Site& site, SiteRunOptions options, std::ostream& console, Notice notice)
    : site_(site),
      options_(options),
      console_(console),
      notice_(std::move(notice)),
      sinks_(std::make_unique<Sinks>()) {}

// Workers stop before any member is destroyed, since their jobs and rounds use the units, the
// sinks and this object. A bus whose opening failed early has no worker yet.
SiteRun::~SiteRun() {
  for (auto& bus : buses_) {
    if (bus->worker) bus->worker->Stop();
  }
}

// Events and history are independent: an empty path leaves that sink null, and the later steps
// test for null. The units and trends are set up in the store before a writer is made for it.
bool SiteRun::OpenSinks(std::string& error) {
  if (!site_.events.empty() && !(sinks_->events = EventLog::Create(site_.events, error, notice_))) {
    return false;
  }
  if (site_.history.empty()) return true;
  if (!(sinks_->history = HistoryStore::Open(site_.history, error))) return false;
  std::vector<HistoryStore::UnitPlace> places;
  for (const SiteBus& bus : site_.buses) {
    for (const SiteUnit& unit : bus.units) {
      places.push_back({unit.data_id, site_.name, bus.name, unit.slave, unit.plugin});
    }
  }
  if (!sinks_->history->DescribeUnits(places, error)) return false;
  if (!sinks_->history->KeepTrends(error)) return false;
  sinks_->writer = std::make_unique<HistoryWriter>(*sinks_->history, notice_);
  sinks_->retention = std::make_unique<HistoryRetention>(*sinks_->history, notice_,
                                                         RetentionOptions{site_.keep_days});
  // Handed over here because Start() starts the writer's thread later; the pruning then needs no
  // thread of its own.
  sinks_->retention->RunOn(*sinks_->writer);
  return true;
}

// Builds the bus in the order its parts need each other: simulated units, link, notices, worker,
// units. After a failure the parts already made stay in `bus` and go with the SiteRun.
bool SiteRun::OpenBus(const SiteBus& settings, Bus& bus, std::string& error) {
  bus.settings = &settings;
  LinkSettings link;
  link.serial = settings.serial;
  // The link needs some address before any unit is polled: the first unit's, or 1 on a bus without
  // units.
  link.slave = settings.units.empty() ? 1 : settings.units.front().slave;
  link.response_timeout = std::chrono::milliseconds(settings.timeout_ms);
  link.trace = options_.trace;
  if (settings.kind == SiteBus::Kind::kTcp) {
    link.transport = LinkSettings::Transport::kTcp;
    link.host = settings.tcp_host;
    link.port = settings.tcp_port;
  }
  // A simulated bus becomes a serial one: the server opens a pseudo-terminal, and its path
  // replaces the configured device, so everything from the link upwards runs as on a real line.
  if (settings.kind == SiteBus::Kind::kSimulate) {
    std::vector<sim::SimulatedSlave> slaves;
    for (const SimulatedSlaveSettings& slave : settings.simulated) {
      auto unit = std::make_unique<sim::SimulatedUnit>();
      for (const int coil : slave.alarms) unit->SetAlarm(coil, true);
      // The plain pointer is taken before the unit moves into `bus.simulated`; the move does not
      // change the object's address.
      slaves.push_back({slave.slave, unit.get(), slave.faults});
      bus.simulated.push_back(std::move(unit));
    }
    const SerialLine& line = settings.serial;
    try {
      bus.server = sim::SlaveServer::OnPty(
          std::move(slaves), {line.baud, line.parity, line.data_bits, line.stop_bits, link.slave});
    } catch (const std::exception& e) {
      error = "bus " + settings.name + ": cannot start the simulated units: " + e.what();
      return false;
    }
    link.serial.device = bus.server->device_path();
  }
  bus.link = std::make_unique<LibmodbusLink>(link);
  if (!bus.link->Open(error)) {
    error = "bus " + settings.name + ": " + error;
    return false;
  }
  bus.notices = std::make_unique<BusNotices>("bus " + settings.name + ": ", console_);
  BusOptions bus_options;
  bus_options.unit_retry_max = Seconds(site_.lost_retry_max_s);
  bus.worker = std::make_unique<BusWorker>(*bus.link, bus.clock, *bus.notices, bus_options);
  for (const SiteUnit& unit : settings.units) {
    if (!MakeUnit(settings, unit, bus, error)) return false;
  }
  return true;
}

// Makes one unit and adds it to the bus's worker, which must exist already. The unit enters
// `bus.units` only as the last step, so a failure before that leaves none of it in the list.
bool SiteRun::MakeUnit(const SiteBus& bus_settings, const SiteUnit& settings, Bus& bus,
                       std::string& error) {
  auto unit = std::make_unique<Unit>();
  unit->settings = &settings;
  try {
    // A first use inserts an empty entry, which the next line fills; later units with the same
    // path find the library loaded. If loading throws, the entry stays empty.
    std::shared_ptr<PluginLibrary>& plugin = plugins_[settings.plugin];
    if (!plugin) plugin = std::make_shared<PluginLibrary>(settings.plugin);
    unit->plugin = plugin;
    unit->device = unit->plugin->CreateDevice();
  } catch (const std::exception& e) {
    error = "cannot load the plug-in " + settings.plugin + ": " + e.what();
    return false;
  }
  unit->modbus = dynamic_cast<SPModbus*>(unit->device.get());
  if (unit->modbus == nullptr) {
    error = "the device of " + settings.plugin + " is no Modbus device";
    return false;
  }

  const std::string label = UnitLabel(bus_settings, settings);
  unit->services = std::make_unique<DeviceServices>(settings.data_id, sinks_->events.get(),
                                                    sinks_->writer.get());
  if (sinks_->events) sinks_->events->SetBus(settings.data_id, bus_settings.name);
  // Attached before Init, so that the device already has its services while it is being set up.
  DeviceAccess::Attach(*unit->device, unit->services.get());
  unit->device->Init({}, settings.data_id, settings.config);
  unit->device->InitSetting(settings.config);

  RunSettings run;
  run.data_id = settings.data_id;
  run.rounds = options_.rounds;
  // Lines for each round would flood the console on a larger site: without `verbose` they appear
  // only when the site has a single unit and the output is no journal.
  run.console = options_.verbose || (unit_count_ == 1 && !options_.journal);
  run.lost_after = settings.lost_after;
  run.label = label;
  run.alarm_lines = true;
  unit->run = std::make_unique<HostRun>(run, *unit->services, sinks_->events.get(), console_);
  // A plain pointer, valid for as long as the unit lives: moving `unit` into the list later does
  // not move the run it owns.
  HostRun* listener = unit->run.get();
  unit->services->set_alarm_listener(
      [listener](const AlarmChange& change) { listener->OnAlarm(change); });

  BusUnit polled;
  polled.device = unit->modbus;
  polled.slave = settings.slave;
  polled.interval = Seconds(settings.interval);
  polled.lost_after = settings.lost_after;
  polled.rounds = options_.rounds;
  polled.listener = unit->run.get();
  // Sampling needs both a history to write to and trends to sample. The sampler then takes the
  // run's place as listener and is given the run, so that the rounds still reach it.
  if (sinks_->writer && !settings.trends.empty()) {
    // What a round that samples read of the snapshot serves the board's
    // readers too.
    unit->trends =
        std::make_unique<TrendSampler>(settings.trends, Seconds(settings.trend_period),
                                       *unit->services, *unit->run, &unit->run->round_snapshot());
    polled.listener = unit->trends.get();
  }
  unit->index = bus.worker->AddUnit(polled);
  unit->bus = &bus;
  // Stop() takes the same lock: either it finds this unit in the list, or it came earlier and
  // `stopped_` is seen here. Without that, Wait() could block on a unit nobody stops.
  std::lock_guard<std::mutex> lock(mutex_);
  // A stop that came while the site was being opened holds for this unit too.
  if (stopped_) unit->run->Stop();
  bus.units.push_back(std::move(unit));
  return true;
}

bool SiteRun::Open(std::string& error) {
  // Counted before any unit is made, because MakeUnit() reads the total to decide on console
  // lines.
  for (const SiteBus& bus : site_.buses) unit_count_ += bus.units.size();
  if (!OpenSinks(error)) return false;
  for (const SiteBus& settings : site_.buses) {
    Bus* bus = nullptr;
    {
      // Held only while the list grows. Opening a link and loading plug-ins can take long, and a
      // Stop() must not wait for them. The pointer stays good when the list grows, as it holds the
      // buses by pointer.
      std::lock_guard<std::mutex> lock(mutex_);
      buses_.push_back(std::make_unique<Bus>());
      bus = buses_.back().get();
    }
    if (!OpenBus(settings, *bus, error)) return false;
    if (options_.board) AddToBoard(*bus);
  }
  return true;
}

// What clients read of the bus and its units; the link's counters and the
// bus's totals are read live.
void SiteRun::AddToBoard(Bus& bus) {
  SiteBoard& board = *options_.board;
  BusWorker* worker = bus.worker.get();
  LibmodbusLink* link = bus.link.get();
  // The callback keeps plain pointers to the worker and the link, so it may be called only while
  // this SiteRun exists.
  const std::size_t bus_index = board.AddBus(bus.settings->name, link->BusName(), [worker, link] {
    return BusFigures{worker->bus_totals(), link->counters()};
  });
  for (const auto& unit : bus.units) {
    const SiteUnit& settings = *unit->settings;
    UnitPlace place;
    place.data_id = settings.data_id;
    place.bus = bus_index;
    place.slave = settings.slave;
    place.plugin = std::filesystem::path(settings.plugin).filename().string();
    place.trends = settings.trends;
    // A standing reader (MQTT) also shows the set points, trends or not.
    std::vector<std::string> read = settings.trends;
    if (const UnitType* type = UnitTypeOfPlugin(place.plugin)) {
      place.command_codes = type->command_codes();
      for (const SetPointControl& control : type->set_points()) {
        const std::string key = control.value.key;
        // Only keys not yet listed are added: with trends a and b and set points b and c, a
        // standing reader gets a, b and c. Without a standing period the list stays at the trends.
        if (board.standing_period() && std::find(read.begin(), read.end(), key) == read.end()) {
          read.push_back(key);
        }
      }
    }
    const std::size_t index = board.AddUnit(std::move(place));
    unit->run->set_board({&board, index, std::move(read)});
  }
}

void SiteRun::Start() {
  // The writer runs before the first worker does, so that batches from the first rounds already
  // find it running.
  if (sinks_->writer) sinks_->writer->Start();
  for (auto& bus : buses_) bus->worker->Start();
  started_ = true;
}

void SiteRun::Wait() {
  // Waits for the units one after the other; the order does not matter, as the slowest unit
  // decides when this returns.
  for (auto& bus : buses_) {
    for (auto& unit : bus->units) unit->run->Wait();
  }
}

void SiteRun::Stop() {
  {
    // A signal may come while Open() still adds buses and units.
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept for units that are added after this loop. The two locks are taken one after the other,
    // never nested.
    stopped_ = true;
    for (auto& bus : buses_) {
      for (auto& unit : bus->units) unit->run->Stop();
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

// Runs `job` on the worker of the unit's bus, between that worker's other work, and waits for it
// up to `limit`. A timeout or a stop ends only the wait: a job already posted is not withdrawn and
// may still run afterwards.
SiteActions::Reply SiteRun::RunForClient(
    std::uint32_t data_id, std::chrono::milliseconds limit,
    std::function<void(Unit&, SPModbus&, ExchangeDriver&)> job) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Unit* unit = nullptr;
  {
    // Buses and units no longer change once Open() is done.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& bus : buses_) {
      for (auto& candidate : bus->units) {
        if (candidate->settings->data_id == data_id) unit = candidate.get();
      }
    }
  }
  if (unit == nullptr) return Reply::kNoSuchUnit;
  auto shared = std::make_shared<ClientJob>();
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    if (clients_stopped_) return Reply::kStopping;
  }
  // The job holds `shared` by value, so the flag outlives a waiter that has given up.
  unit->bus->worker->Post(unit->index, [this, unit, shared, job = std::move(job)](
                                           SPModbus& device, ExchangeDriver& driver) {
    job(*unit, device, driver);
    {
      // Set under the lock the waiter tests it with; otherwise the change could fall between its
      // test and its sleep, and the wake-up would be lost.
      std::lock_guard<std::mutex> lock(client_mutex_);
      shared->done = true;
    }
    client_done_.notify_all();
  });
  std::unique_lock<std::mutex> lock(client_mutex_);
  client_done_.wait_until(lock, deadline, [&] { return shared->done || clients_stopped_; });
  // Tested first, so a job that finished just as the stop or the deadline came still counts as
  // done.
  if (shared->done) return Reply::kDone;
  return clients_stopped_ ? Reply::kStopping : Reply::kTimedOut;
}

SiteActions::Reply SiteRun::RunCommand(std::uint32_t data_id, const HostCommand& command,
                                       std::chrono::milliseconds limit, CommandOutcome& outcome) {
  // Shared, and the command copied, because the job may run after this call has returned.
  // `outcome` is written only on kDone.
  auto result = std::make_shared<CommandOutcome>();
  const Reply reply = RunForClient(
      data_id, limit, [command, result](Unit& unit, SPModbus& device, ExchangeDriver& driver) {
        *result = unit.run->RunClientCommand(device, driver, command);
      });
  // The job wrote its outcome before it said it was done, under the lock
  // the wait took.
  if (reply == Reply::kDone) outcome = *result;
  return reply;
}

SiteActions::Reply SiteRun::ReadSnapshot(std::uint32_t data_id, std::chrono::milliseconds limit) {
  return RunForClient(data_id, limit, [](Unit& unit, SPModbus& device, ExchangeDriver&) {
    unit.run->ReadSnapshot(device);
  });
}

// The order matters: with the workers stopped no round adds to a batch, EndRound() then hands over
// what is left, and only after that may the writer drain and finish. Losses are counted last, so
// they include these final batches.
SinkLosses SiteRun::Finish() {
  for (auto& bus : buses_) bus->worker->Stop();
  // What the last rounds and transitions left in each unit's batch.
  for (auto& bus : buses_) {
    for (auto& unit : bus->units) unit->services->EndRound();
  }
  SinkLosses losses;
  if (sinks_->events) losses.events_not_written = sinks_->events->lines_not_written();
  if (sinks_->writer) {
    const HistoryTotals totals = sinks_->writer->Finish();
    losses.history_dropped = totals.dropped;
    losses.history_not_saved = totals.not_saved;
  }
  return losses;
}

// One line per bus, each followed by its units, then the site's sum, such as "site plant: 3 units
// on 2 buses, 120 rounds completed, 4 failed". Reads the workers and links, so it needs every bus
// opened.
std::vector<std::string> SiteRun::SummaryLines() const {
  std::vector<std::string> lines;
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
