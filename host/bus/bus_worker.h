// One worker thread per bus: every call into the devices of the units on
// that bus runs here. A bus carries one exchange at a time, so the units
// take turns (host/bus/bus_schedule.h says whose turn it is) and a unit's round
// always runs whole: no request of another unit's goes out between its
// first and last. Between rounds the jobs clients queued (commands,
// snapshot queries) run, all of them before the next round starts, so a
// command never cuts a round short, waits behind at most the round under
// way, and a snapshot is never built from a half-refreshed record.
//
// Before a unit's round or job the link is addressed to that unit's slave.
//
// A link found lost is closed and reopened with back-off while the rounds
// go on failing; polling resumes by itself once it opens again. The back-off
// belongs to the bus and is reset by a completed round only, not by an open
// that succeeds: a peer that accepts and then drops every connection is
// retried ever less often. After a number of failed rounds in a row a unit's
// communication counts as lost, until its next completed round.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/bus/backoff.h"
#include "host/bus/bus_schedule.h"
#include "host/bus/lost_after.h"
#include "host/bus/poll_interval.h"
#include "host/bus/round_report.h"
#include "host/bus/worker_clock.h"
#include "host/runtime/exchange_driver.h"
#include "modbus/reopenable_link.h"
#include "sdk/sp_modbus.h"

namespace smd {

// Hears one unit's rounds: one call a round, the report saying also what
// the round did to the unit's communication. Called on the worker thread;
// may call into the device and post jobs.
class UnitListener {
 public:
  virtual ~UnitListener() = default;
  virtual void OnRound(SPModbus& device, const RoundReport& report) = 0;
};

// Hears what concerns the whole bus, on the worker thread.
class BusListener {
 public:
  virtual ~BusListener() = default;
  // The link was closed because its connection is gone (`open` false), or
  // opened again; `message` says why it could not be opened, if so.
  virtual void OnLinkState(bool /*open*/, const std::string& /*message*/) {}
  // Every unit has completed the rounds it was to poll; said once.
  virtual void OnRoundsDone() {}
};

struct BusUnit {
  SPModbus* device = nullptr;
  // Unset: the link stays addressed as it was opened (a link to one unit).
  std::optional<int> slave;
  WorkerClock::Duration interval = WorkerSeconds(kDefaultIntervalSeconds);  // 0: back to back
  // Failed rounds in a row before communication counts as lost.
  int lost_after = kDefaultLostAfter;
  // Polling stops after this many completed rounds (jobs still run); 0 polls
  // until the worker is stopped.
  std::uint64_t rounds = 0;
  UnitListener* listener = nullptr;  // none: nobody hears its rounds
};

struct BusOptions {
  WorkerClock::Duration reopen_first = std::chrono::milliseconds(500);
  WorkerClock::Duration reopen_max = std::chrono::seconds(8);
  // The longest wait before a lost unit on a shared bus is tried again.
  WorkerClock::Duration unit_retry_max = BusSchedule::kDefaultRetryLimit;
};

class BusWorker {
 public:
  using Job = std::function<void(SPModbus&, ExchangeDriver&)>;

  // The link is expected open; if it is not, the first round opens it.
  BusWorker(ReopenableLink& link, WorkerClock& clock, BusListener& listener, BusOptions options);
  ~BusWorker();  // stops the thread
  BusWorker(const BusWorker&) = delete;
  BusWorker& operator=(const BusWorker&) = delete;

  // Returns the unit's index, from 0 in the order added; on a tie of due
  // times the unit added first runs first. Once the worker runs, the unit
  // joins between two rounds, after the jobs queued before it, and its
  // first round is due at once: the other units' turns go on as they were.
  std::size_t AddUnit(const BusUnit& unit);
  // The unit is no longer polled and its jobs no longer run, from between
  // two rounds on: the future is ready once the worker will not touch the
  // unit's device or listener again. Its totals stay in the bus's. Before
  // Start() the unit is simply never polled.
  std::future<void> RemoveUnit(std::size_t unit);
  // Runs `job` on the worker between two rounds, after the jobs queued
  // before it: a change to the link (its answer time-out) that must not
  // cut a request short.
  std::future<void> PostToLink(std::function<void(ReopenableLink&)> job);

  void Start();
  // Asks the worker to end after the request under way: a wait for an
  // answer ends at once, and the round (or command) under way is abandoned,
  // counted neither completed nor failed and reported to nobody. Callable
  // from any thread, the worker's own included.
  void RequestStop();
  // RequestStop, then waits for the worker to end. Jobs still queued are
  // dropped (their futures report a broken promise). The link is left
  // ready for requests again.
  void Stop();

  // Queues `job` for the unit to run between rounds, after the jobs queued
  // before it (for any unit); the future is ready once it ran.
  std::future<void> Post(std::size_t unit, Job job);

  WorkerTotals totals(std::size_t unit) const;
  WorkerTotals bus_totals() const;  // every unit's rounds together
  // Why the unit's last failed round failed (the link's message); on the
  // worker thread only, for its listeners.
  // Every unit has completed the rounds it was to poll.
  bool RoundsDone() const;

 private:
  struct UnitState {
    BusUnit settings;
    std::uint64_t started_rounds = 0;  // worker thread only
    bool removed = false;              // worker thread only, once started
  };

  // Queues a task of the worker's own; the future is ready once it ran.
  std::future<void> Queue(std::function<void()> task);
  void Join(UnitState unit);  // on the worker thread, or before it starts
  void Run();
  void PollOnce(std::size_t unit);
  void Address(const BusUnit& unit);
  void CloseIfConnectionGone(const LinkError& failure);
  // Adds the round to the totals; true when it was the last one the unit
  // was to poll.
  bool NoteRound(std::size_t unit, const RoundReport& report);
  WorkerClock::TimePoint StartOf(std::size_t unit);

  ReopenableLink& link_;
  WorkerClock& clock_;
  BusListener& listener_;
  const BusOptions options_;
  ExchangeDriver driver_;
  // Grows on the worker thread once it runs (under mutex_, for the readers
  // of its size); read there without a lock.
  std::vector<UnitState> units_;

  // Worker thread only.
  BusSchedule schedule_;
  Backoff<WorkerClock::Duration> reopen_backoff_;
  WorkerClock::TimePoint reopen_at_{};  // no round before it while the link is closed

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // One queue for the bus, in posting order: each job already knows its unit.
  std::deque<std::packaged_task<void()>> jobs_;
  bool stop_ = false;
  bool started_ = false;
  // One per unit added, also those still waiting to join the worker.
  std::vector<WorkerTotals> unit_totals_;
  WorkerTotals bus_totals_;
  std::size_t units_done_ = 0;  // units whose rounds limit is reached
  std::thread thread_;
};

}  // namespace smd
