/*
 * Runs all traffic of one bus on a single thread: queued jobs first, then the round of whichever
 * unit the schedule has due first. Other threads reach the link and devices only by queueing a
 * task, so requests never overlap on the line. The mutex guards the queue, the totals and the stop
 * flag; once started, the schedule is touched by the worker thread alone. Each round feeds its
 * outcome to the totals, the reopening back-off, the schedule and then the listeners.
 */
#include "host/bus/bus_worker.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "host/runtime/device_access.h"

namespace smd {

BusWorker::BusWorker(ReopenableLink& link, WorkerClock& clock, BusListener& listener,
                     BusOptions options)
    : link_(link),
      clock_(clock),
      listener_(listener),
      options_(options),
      driver_(link),
      schedule_(options.unit_retry_max),
      reopen_backoff_(options.reopen_first, options.reopen_max) {}

BusWorker::~BusWorker() { Stop(); }

std::size_t BusWorker::AddUnit(const BusUnit& unit) {
  // Thrown before an index is reserved, so a refused unit leaves no gap in the numbering.
  if (unit.device == nullptr) throw std::invalid_argument("a unit on a bus needs its device");
  std::lock_guard<std::mutex> lock(mutex_);
  // Reserved and queued under one lock: indexes follow the order of the
  // calls whichever threads make them.
  const std::size_t index = unit_totals_.size();
  unit_totals_.emplace_back();
  if (!started_) {
    units_.push_back({unit, 0});
  } else {
    // The running worker walks its units without the lock, so it must add the unit itself. Jobs
    // run in order: a job posted to the returned index finds the unit already joined.
    jobs_.emplace_back([this, unit] { Join({unit, 0}); });
    wake_.notify_all();
  }
  return index;
}

void BusWorker::Join(UnitState unit) {
  // Schedule and unit list grow in step, since one index serves both. The first round is due at
  // once.
  schedule_.AddUnit(unit.settings.interval, unit.settings.lost_after, clock_.Now());
  std::lock_guard<std::mutex> lock(mutex_);
  units_.push_back(std::move(unit));
}

std::future<void> BusWorker::RemoveUnit(std::size_t index) {
  return Queue([this, index] {
    // The entry stays in the list after removal, so the other units keep their indexes.
    if (index >= units_.size() || units_[index].removed) return;
    UnitState& unit = units_[index];
    unit.removed = true;
    schedule_.StopPolling(index);
    bool all_done = false;
    {
      // A unit that had rounds still to poll no longer holds the others'
      // end back.
      std::lock_guard<std::mutex> lock(mutex_);
      const std::uint64_t limit = unit.settings.rounds;
      // A unit that reached its limit was counted then; counting it again would announce the end
      // too early.
      if (limit == 0 || unit_totals_[index].completed >= limit) return;
      ++units_done_;
      all_done = units_done_ == unit_totals_.size();
    }
    // Called with the mutex free, so the listener may ask for totals or RoundsDone.
    if (all_done) listener_.OnRoundsDone();
  });
}

std::future<void> BusWorker::PostToLink(std::function<void(ReopenableLink&)> job) {
  return Queue([this, job = std::move(job)] { job(link_); });
}

std::future<void> BusWorker::Queue(std::function<void()> task) {
  // The packaged task hands a job's exception to the future instead of letting it end the worker
  // thread.
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(packaged));
  }
  wake_.notify_all();
  return done;
}

void BusWorker::Start() {
  const WorkerClock::TimePoint now = clock_.Now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here on AddUnit queues instead of appending, so the loop below can read the list
    // unlocked.
    started_ = true;
  }
  for (const UnitState& unit : units_) {
    schedule_.AddUnit(unit.settings.interval, unit.settings.lost_after, now);
  }
  thread_ = std::thread([this] { Run(); });
}

void BusWorker::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  driver_.Interrupt();
}

void BusWorker::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
  // Only after the join: lifted earlier, the interruption could miss a round still running.
  driver_.Resume();
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropping tasks that never ran breaks their promises, so callers waiting on those futures get
  // an error rather than hang.
  jobs_.clear();
}

std::future<void> BusWorker::Post(std::size_t unit, Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked against the totals, which already include units whose joining is still queued.
    if (unit >= unit_totals_.size()) throw std::out_of_range("no such unit on this bus");
  }
  return Queue([this, unit, job = std::move(job)] {
    // A unit removed since: its device may be gone.
    if (units_[unit].removed) return;
    const BusUnit& settings = units_[unit].settings;
    Address(settings);
    job(*settings.device, driver_);
  });
}

WorkerTotals BusWorker::totals(std::size_t unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unit_totals_.at(unit);
}

WorkerTotals BusWorker::bus_totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bus_totals_;
}

bool BusWorker::RoundsDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !unit_totals_.empty() && units_done_ == unit_totals_.size();
}

void BusWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!jobs_.empty()) {
      std::packaged_task<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    const std::optional<std::size_t> next = schedule_.Next();
    if (!next) {
      // With no unit to poll, only a new job or a stop can end this wait.
      wake_.wait(lock);
      continue;
    }
    const WorkerClock::TimePoint start = StartOf(*next);
    if (clock_.Now() >= start) {
      lock.unlock();
      PollOnce(*next);
      lock.lock();
    } else {
      // A wake may come early for a job or a stop, so the loop starts over and picks the next unit
      // afresh.
      clock_.WaitUntil(lock, wake_, start);
    }
  }
}

WorkerClock::TimePoint BusWorker::StartOf(std::size_t unit) {
  const WorkerClock::TimePoint due = schedule_.DueAt(unit);
  // While the link is closed no unit's round comes before the next attempt
  // to reopen it: the back-off is the bus's, not each unit's.
  return link_.IsOpen() ? due : std::max(due, reopen_at_);
}

void BusWorker::Address(const BusUnit& unit) {
  if (unit.slave) link_.SelectSlave(*unit.slave);
}

void BusWorker::PollOnce(std::size_t index) {
  UnitState& unit = units_[index];
  SPModbus& device = *unit.settings.device;
  const WorkerClock::TimePoint started = clock_.Now();
  if (!link_.IsOpen()) {
    std::string why;
    const bool opened = link_.Open(why);
    listener_.OnLinkState(opened, why);
    // When it stays closed the round's first request fails with the link's
    // message, and the round is reported like any failed one.
  }

  Address(unit.settings);
  HostState& state = DeviceAccess::State(device);
  const std::uint64_t published = state.records_published;
  device.RefreshStatus();
  const ExchangeResult exchange = driver_.Pump(device);
  // A published record, not the absence of failures, makes a round complete.
  const bool completed = state.records_published != published;
  // A round cut short is neither numbered, counted nor reported, and its unit stays due.
  if (exchange.interrupted && !completed) return;

  RoundReport report;
  report.number = ++unit.started_rounds;
  report.completed = completed;
  report.requests = exchange.requests;
  report.started = started;
  report.took = clock_.Now() - started;
  const bool last_round = NoteRound(index, report);

  if (report.completed) {
    // Reset by a completed round, not by a successful opening: a link that opens but soon drops
    // again keeps lengthening its waits.
    reopen_backoff_.Reset();
  } else {
    report.link_failure = exchange.last_failure.message;
    CloseIfConnectionGone(exchange.last_failure);
  }
  // Follows the possible close above, so a connection lost in this round sets the wait too. With a
  // first wait of 1 s and a limit of 5 s, successive failures wait 1, 2, 4, 5 s.
  if (!link_.IsOpen()) reopen_at_ = clock_.Now() + reopen_backoff_.Next();
  // A round that leaves the link closed failed for the bus's sake, whatever
  // the unit would have answered.
  const BusSchedule::RoundEnd end = report.completed ? BusSchedule::RoundEnd::kCompleted
                                    : link_.IsOpen() ? BusSchedule::RoundEnd::kUnitFailed
                                                     : BusSchedule::RoundEnd::kLinkDown;
  report.communication = schedule_.RoundEnded(index, started, end);
  if (last_round) schedule_.StopPolling(index);
  if (unit.settings.listener) unit.settings.listener->OnRound(device, report);
  if (last_round && RoundsDone()) listener_.OnRoundsDone();
}

bool BusWorker::NoteRound(std::size_t index, const RoundReport& report) {
  const std::uint64_t limit = units_[index].settings.rounds;
  std::lock_guard<std::mutex> lock(mutex_);
  unit_totals_[index].Add(report);
  bus_totals_.Add(report);
  // Failed rounds do not use up the limit, and equality holds for one completed round only, so a
  // unit is counted as done once.
  const bool last = report.completed && limit != 0 && unit_totals_[index].completed == limit;
  if (last) ++units_done_;
  return last;
}

// The one place that asks the link whether a failure means its connection
// is gone, rather than a unit that did not answer.
void BusWorker::CloseIfConnectionGone(const LinkError& failure) {
  // A link already closed is not announced a second time.
  if (!link_.IsOpen() || !ConnectionGone(failure)) return;
  link_.Close();
  listener_.OnLinkState(false, {});
}

}  // namespace smd
