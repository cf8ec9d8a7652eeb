// One worker thread per link. Every call into the device on that link runs
// here: poll rounds on a schedule, and between rounds the jobs clients
// queued (commands, snapshot queries), so a command never cuts a round short
// and a snapshot is never built from a half-refreshed record.
//
// A link whose failed round ended on a connection gone (the kind of the
// round's last failure) is closed and reopened with back-off while the
// rounds go on failing; polling resumes by itself once it opens again. The
// back-off is reset by a completed round only, not by an open that
// succeeds: a peer that accepts and then drops every connection is retried
// ever less often. After a number of failed rounds in a row communication
// counts as lost, until the next completed round.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "host/runtime/exchange_driver.h"
#include "modbus/reopenable_link.h"
#include "sdk/sp_modbus.h"
#include "worker_clock.h"

namespace smd {

struct WorkerOptions {
  WorkerClock::Duration interval = std::chrono::seconds(1);  // 0: back to back
  // Polling stops after this many completed rounds (jobs still run); 0 polls
  // until the worker is stopped.
  std::uint64_t rounds = 0;
  int lost_after = 3;  // failed rounds in a row before communication counts as lost
  WorkerClock::Duration reopen_first = std::chrono::milliseconds(500);
  WorkerClock::Duration reopen_max = std::chrono::seconds(8);
};

struct RoundReport {
  std::uint64_t number = 0;  // every round started counts, from 1
  bool completed = false;    // the device published a record
  int requests = 0;          // requests sent on the link
  WorkerClock::Duration took{};
};

struct WorkerTotals {
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  WorkerClock::Duration completed_time{};  // summed over completed rounds
  WorkerClock::Duration longest{};         // longest completed round
};

// Called on the worker thread; may call into the device and post jobs.
class WorkerListener {
 public:
  virtual ~WorkerListener() = default;
  virtual void OnRoundEnd(SPModbus& /*device*/, const RoundReport& /*report*/) {}
  virtual void OnCommunication(SPModbus& /*device*/, bool /*lost*/) {}
  // The link was closed because its connection is gone (`open` false), or
  // opened again; `message` says why it could not be opened, if so.
  virtual void OnLinkState(bool /*open*/, const std::string& /*message*/) {}
};

class LinkWorker {
 public:
  using Job = std::function<void(SPModbus&, ExchangeDriver&)>;

  // The link is expected open; if it is not, the first round opens it.
  LinkWorker(ReopenableLink& link, SPModbus& device, WorkerClock& clock, WorkerListener& listener,
             WorkerOptions options);
  ~LinkWorker();  // stops the thread
  LinkWorker(const LinkWorker&) = delete;
  LinkWorker& operator=(const LinkWorker&) = delete;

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

  // Queues `job` to run between rounds; the future is ready once it ran.
  std::future<void> Post(Job job);

  WorkerTotals totals() const;

 private:
  void Run();
  void PollOnce();
  void TrackCommunication(bool completed);

  ReopenableLink& link_;
  SPModbus& device_;
  WorkerClock& clock_;
  WorkerListener& listener_;
  const WorkerOptions options_;
  ExchangeDriver driver_;

  // Worker thread only.
  WorkerClock::TimePoint next_round_{};
  WorkerClock::Duration backoff_{};
  std::uint64_t started_rounds_ = 0;
  int failed_in_row_ = 0;
  bool communication_lost_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool stop_ = false;
  WorkerTotals totals_;
  std::thread thread_;
};

}  // namespace smd
