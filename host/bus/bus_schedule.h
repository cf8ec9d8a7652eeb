// When each unit on one bus is polled next. A bus carries one request at a
// time, so its units take turns: the unit due first runs (on a tie, the one
// added first), and its next round is due an interval after this one
// started.
//
// A unit that stopped answering costs the bus a whole answer time-out per
// round. Once it counts as lost and the bus has other units, it is retried
// at a back-off instead (its interval, at least a second, doubling up to a
// limit), so a dead unit never takes the bus from the ones that answer; its
// first completed round ends the back-off. A unit alone on its bus has no
// one to take the bus from and is retried at its interval. Rounds that
// failed because the link itself was down are no sign of the unit's: they
// count towards losing it but do not lengthen its back-off, so once the link
// is back every unit is polled again at once, not up to a minute later.
//
// Pure: every time comes from the caller, so the schedule is tested without
// threads or clocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "host/bus/backoff.h"
#include "host/bus/round_report.h"
#include "host/bus/worker_clock.h"

namespace smd {

class BusSchedule {
 public:
  using TimePoint = WorkerClock::TimePoint;
  using Duration = WorkerClock::Duration;

  static constexpr Duration kDefaultRetryLimit = std::chrono::seconds(60);
  // The shortest retry of a lost unit, whatever its interval: a unit polled
  // back to back would otherwise be retried back to back.
  static constexpr Duration kShortestRetry = std::chrono::seconds(1);

  using Communication = CommunicationChange;
  enum class RoundEnd {
    kCompleted,
    kUnitFailed,  // the link was up: the unit did not answer, or answered badly
    kLinkDown,    // the link was closed, or found gone in this round
  };

  explicit BusSchedule(Duration retry_limit = kDefaultRetryLimit) : retry_limit_(retry_limit) {}

  // `lost_after` failed rounds in a row make the unit lost. Returns the
  // unit's index, counted from 0 in the order added.
  std::size_t AddUnit(Duration interval, int lost_after, TimePoint first_due);
  // The unit is no longer polled (its rounds are done); it is never Next().
  void StopPolling(std::size_t unit);

  // The polled unit due first (on a tie, the one added first); none when no
  // unit is polled.
  std::optional<std::size_t> Next() const;
  TimePoint DueAt(std::size_t unit) const { return units_.at(unit).due; }
  bool Lost(std::size_t unit) const { return units_.at(unit).lost; }

  // The unit's round that began at `started` is over.
  Communication RoundEnded(std::size_t unit, TimePoint started, RoundEnd end);

 private:
  struct Unit {
    Duration interval{};
    int lost_after = 0;
    TimePoint due{};
    Backoff<Duration> retry;  // waits only once the unit is lost on a shared bus
    int failed_in_row = 0;
    bool lost = false;
    bool polled = true;
  };

  const Duration retry_limit_;
  std::vector<Unit> units_;
};

}  // namespace smd
