/*
 * Runs a device's poll rounds and queued jobs on one thread. Run takes waiting jobs first, then
 * starts a round when next_round_ is due; PollOnce carries the round out, sets the next start time
 * and tells the listener. The mutex guards the queue, stop_ and the totals, and is released while
 * a job or round runs, so both may post jobs.
 */
#include "link_worker.h"

#include <algorithm>
#include <utility>

#include "host/runtime/device_access.h"

namespace smd {

LinkWorker::LinkWorker(ReopenableLink& link, SPModbus& device, WorkerClock& clock,
                       WorkerListener& listener, WorkerOptions options)
    : link_(link),
      device_(device),
      clock_(clock),
      listener_(listener),
      options_(options),
      driver_(link) {}

LinkWorker::~LinkWorker() { Stop(); }

void LinkWorker::Start() {
  next_round_ = clock_.Now();
  thread_ = std::thread([this] { Run(); });
}

void LinkWorker::RequestStop() {
  {
    // Set under the lock so that Run cannot miss the wake-up between testing stop_ and starting to
    // wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  driver_.Interrupt();
}

// Must not be called on the worker thread, which cannot join itself. stop_ stays set, so a later
// Start would end at once.
void LinkWorker::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
  driver_.Resume();
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
}

std::future<void> LinkWorker::Post(Job job) {
  std::packaged_task<void()> task([this, job = std::move(job)] { job(device_, driver_); });
  std::future<void> done = task.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(task));
  }
  wake_.notify_all();
  return done;
}

WorkerTotals LinkWorker::totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

void LinkWorker::Run() {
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
    const bool polling = options_.rounds == 0 || totals_.completed < options_.rounds;
    if (!polling) {
      // A wake-up without cause does no harm: the loop tests everything again.
      wake_.wait(lock);
    } else if (clock_.Now() >= next_round_) {
      lock.unlock();
      PollOnce();
      lock.lock();
    } else {
      clock_.WaitUntil(lock, wake_, next_round_);
    }
  }
}

void LinkWorker::PollOnce() {
  const WorkerClock::TimePoint started = clock_.Now();
  if (!link_.IsOpen()) {
    std::string why;
    const bool opened = link_.Open(why);
    listener_.OnLinkState(opened, why);
    // When it stays closed the round's first request fails with the link's
    // message, and the round is reported like any failed one.
  }

  HostState& state = DeviceAccess::State(device_);
  const std::uint64_t published = state.records_published;
  device_.RefreshStatus();
  const ExchangeResult exchange = driver_.Pump(device_);
  // Success is judged by a newly published record, not by the exchange's own result.
  const bool completed = state.records_published != published;
  if (exchange.interrupted && !completed) return;

  RoundReport report;
  report.number = ++started_rounds_;
  report.completed = completed;
  report.requests = exchange.requests;
  report.took = clock_.Now() - started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (report.completed) {
      ++totals_.completed;
      totals_.completed_time += report.took;
      totals_.longest = std::max(totals_.longest, report.took);
    } else {
      ++totals_.failed;
    }
  }

  if (report.completed) backoff_ = {};
  if (!report.completed && link_.IsOpen() && ConnectionGone(exchange.last_failure)) {
    link_.Close();
    listener_.OnLinkState(false, {});
  }
  // Counted from the round's start: with a 1 s interval, a 0.3 s round leaves 0.7 s of rest.
  // Rounds that overrun are not made up for.
  next_round_ = started + options_.interval;
  if (!link_.IsOpen()) {
    // By default 0.5, 1, 2, 4, then 8 s at most. It also grows when Open succeeded but the round
    // then lost the connection.
    backoff_ = backoff_ == WorkerClock::Duration{} ? options_.reopen_first
                                                   : std::min(backoff_ * 2, options_.reopen_max);
    next_round_ = std::max(next_round_, clock_.Now() + backoff_);
  }
  TrackCommunication(report.completed);
  listener_.OnRoundEnd(device_, report);
}

// Tells the listener of changes only: with lost_after 3, the third failure in a row is reported
// and the fourth is not.
void LinkWorker::TrackCommunication(bool completed) {
  if (completed) {
    failed_in_row_ = 0;
    if (communication_lost_) {
      communication_lost_ = false;
      listener_.OnCommunication(device_, false);
    }
    return;
  }
  ++failed_in_row_;
  if (!communication_lost_ && failed_in_row_ >= options_.lost_after) {
    communication_lost_ = true;
    listener_.OnCommunication(device_, true);
  }
}

}  // namespace smd
