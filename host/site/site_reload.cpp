// A site file read again while the site runs: the changes applied with the
// least disturbance (see site_run.h). Removals go first, so a unit moved
// to another bus, or a line taken over by another bus, is free before it
// is taken again.
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "host/site/site_run_parts.h"
#include "host/site/site_sinks.h"

namespace smd {

namespace {

// Why a unit's alarms were cleared when the host, not the unit, ended them.
constexpr char kRemoved[] = "removed from the site file";
constexpr char kUnitChanged[] = "its settings changed in the site file";
constexpr char kLinkChanged[] = "its bus's link changed in the site file";

}  // namespace

void SiteRun::Apply(const Site& next, const SiteChanges& changes) {
  const Site applied = AppliedSite(site_, next);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    applying_ = true;
  }
  for (const BusChange& change : changes.buses) {
    Bus* bus = FindBus(change.name);
    if (bus == nullptr) continue;  // added
    if (change.kind == BusChange::Kind::kKept) {
      for (std::uint32_t id : change.units_removed) RetireUnit(*bus, id, kRemoved);
      for (std::uint32_t id : change.units_changed) RetireUnit(*bus, id, kUnitChanged);
    } else {
      RetireBus(*bus, change.kind == BusChange::Kind::kRemoved ? kRemoved : kLinkChanged);
    }
  }
  for (const BusChange& change : changes.buses) {
    const SiteBus* settings = FindSiteBus(applied, change.name);
    if (change.kind == BusChange::Kind::kAdded || change.kind == BusChange::Kind::kReplaced) {
      AddBus(*settings);
    } else if (change.kind == BusChange::Kind::kKept) {
      ApplyToBus(*FindBus(change.name), *settings, change);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    site_ = applied;
    if (changes.units_changed()) ++shape_;
    applying_ = false;
  }
  applied_.notify_all();
}

// What stays of a bus whose link stays: its answer time-out, its units
// added, those changed joining again.
void SiteRun::ApplyToBus(Bus& bus, const SiteBus& next, const BusChange& change) {
  if (change.timeout_changed) {
    LibmodbusLink* link = bus.link.get();
    const std::chrono::milliseconds timeout(next.timeout_ms);
    bus.worker->PostToLink([link, timeout](ReopenableLink&) { link->SetResponseTimeout(timeout); });
  }
  bus.settings.timeout_ms = next.timeout_ms;
  for (std::uint32_t id : change.units_changed) AddUnit(bus, *FindSiteUnit(next, id));
  for (std::uint32_t id : change.units_added) AddUnit(bus, *FindSiteUnit(next, id));
  bus.settings.units = next.units;
}

SiteRun::Bus* SiteRun::FindBus(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& bus : buses_) {
    if (!bus->removed && bus->settings.name == name) return bus.get();
  }
  return nullptr;
}

bool SiteRun::AddBus(const SiteBus& settings) {
  Bus* bus = MakeBus(settings);
  std::string error;
  for (const SiteUnit& unit : settings.units) {
    if (!MakeDevice(unit, *bus, error)) {
      notice_("reload: " + BusLabel(*bus) + "unit " + std::to_string(unit.data_id) +
              " left out: " + error);
    }
  }
  if (!OpenBus(*bus, error)) {
    notice_("reload: " + error + "; the bus is left out");
    std::lock_guard<std::mutex> lock(mutex_);
    bus->removed = true;
    for (auto& unit : bus->units) {
      unit->removed = true;
      if (unit->run) unit->run->Stop();
    }
    return false;
  }
  for (const SiteUnit& unit : settings.units) {
    sinks_->DescribeLater({unit.data_id, site_.name, settings.name, unit.slave, unit.plugin});
  }
  bus->worker->Start();
  return true;
}

void SiteRun::AddUnit(Bus& bus, const SiteUnit& settings) {
  std::string error;
  if (!MakeDevice(settings, bus, error)) {
    notice_("reload: " + BusLabel(bus) + "unit " + std::to_string(settings.data_id) +
            " left out: " + error);
    return;
  }
  Unit& unit = *bus.units.back();
  ReadyUnit(bus, unit);
  AddToWorker(bus, unit);
  sinks_->DescribeLater(
      {settings.data_id, site_.name, bus.settings.name, settings.slave, settings.plugin});
}

// The worker ends first (after the request under way), then the units'
// alarms are cleared and the line is given back.
void SiteRun::RetireBus(Bus& bus, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bus.removed = true;
    for (auto& unit : bus.units) {
      if (unit->board_index && *unit->board_index < board_units_.size()) {
        board_units_[*unit->board_index] = nullptr;
      }
    }
  }
  bus.worker->Stop();
  for (auto& unit : bus.units) {
    if (!unit->removed) FinishUnit(*unit, reason);
  }
  bus.link->Close();
  if (bus.simulated) bus.simulated->StopServing();
}

void SiteRun::RetireUnit(Bus& bus, std::uint32_t data_id, const std::string& reason) {
  Unit* unit = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& candidate : bus.units) {
      if (!candidate->removed && candidate->settings.data_id == data_id) unit = candidate.get();
    }
    if (unit == nullptr) return;
    // No client job reaches it from here on.
    if (unit->board_index && *unit->board_index < board_units_.size()) {
      board_units_[*unit->board_index] = nullptr;
    }
  }
  bus.worker->RemoveUnit(unit->index).wait();
  FinishUnit(*unit, reason);
}

// Once its worker no longer touches it.
void SiteRun::FinishUnit(Unit& unit, const std::string& reason) {
  unit.services->ClearActiveAlarms(reason);
  unit.run->Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  unit.removed = true;
}

// Each unit moves on its own worker, between two of its rounds, so none of
// its rounds is published half on one board and half on the other. The new
// board takes every bus and unit before any worker is handed it: a worker
// that already writes to it must not see its slots grow.
void SiteRun::MoveToBoard(SiteBoard& board) {
  SiteBoard* const old = board_;
  struct Move {
    Unit* unit;
    BusWorker* worker;
    std::size_t index;
    BoardSeat seat;
  };
  std::vector<Move> moves;
  std::vector<std::pair<std::size_t, Unit*>> seated;
  std::vector<Bus*> buses;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& bus : buses_) {
      if (!bus->removed) buses.push_back(bus.get());
    }
  }
  for (Bus* bus : buses) {
    BusWorker* worker = bus->worker.get();
    LibmodbusLink* link = bus->link.get();
    const std::size_t bus_index = board.AddBus(bus->settings.name, link->BusName(), [worker, link] {
      return BusFigures{worker->bus_totals(), link->counters()};
    });
    for (auto& unit : bus->units) {
      if (unit->removed) continue;
      const std::size_t index = board.AddUnit(PlaceOf(*unit, bus_index));
      moves.push_back({unit.get(), worker, index, SeatOn(board, index, *unit)});
      seated.emplace_back(index, unit.get());
    }
  }
  std::vector<std::future<void>> moved;
  for (const Move& move : moves) {
    const std::optional<std::size_t> from = move.unit->board_index;
    moved.push_back(
        move.worker->Post(move.unit->index, [old, from, &board, move](SPModbus&, ExchangeDriver&) {
          if (old && from) board.Seed(move.index, old->Unit(*from, true));
          move.unit->board->set_seat(move.seat);
          move.unit->run->set_board(&board, move.index);
        }));
    move.unit->board_index = move.index;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    board_units_.clear();
    board_ = &board;
  }
  IndexBoardUnits(seated);
  for (std::future<void>& done : moved) done.wait();
}

}  // namespace smd
