#include "host/bus/bus_schedule.h"

#include <algorithm>

namespace smd {

std::size_t BusSchedule::AddUnit(Duration interval, int lost_after, TimePoint first_due) {
  // A lost unit is tried again at its interval, at least a second apart,
  // doubling up to the limit.
  Unit unit{interval, lost_after, first_due,
            Backoff<Duration>(std::max(interval, kShortestRetry), retry_limit_)};
  units_.push_back(unit);
  return units_.size() - 1;
}

void BusSchedule::StopPolling(std::size_t unit) { units_.at(unit).polled = false; }

std::optional<std::size_t> BusSchedule::Next() const {
  std::optional<std::size_t> next;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    if (!units_[i].polled) continue;
    // Strictly earlier only: on a tie the unit added first keeps its turn.
    if (!next || units_[i].due < units_[*next].due) next = i;
  }
  return next;
}

BusSchedule::Communication BusSchedule::RoundEnded(std::size_t index, TimePoint started,
                                                   RoundEnd end) {
  Unit& unit = units_.at(index);
  unit.due = started + unit.interval;
  if (end == RoundEnd::kCompleted) {
    unit.failed_in_row = 0;
    unit.retry.Reset();
    if (!unit.lost) return Communication::kUnchanged;
    unit.lost = false;
    return Communication::kBack;
  }

  ++unit.failed_in_row;
  Communication change = Communication::kUnchanged;
  if (!unit.lost && unit.failed_in_row >= unit.lost_after) {
    unit.lost = true;
    change = Communication::kLost;
  }
  if (unit.lost && units_.size() > 1 && end == RoundEnd::kUnitFailed) {
    unit.due = started + unit.retry.Next();
  }
  return change;
}

}  // namespace smd
