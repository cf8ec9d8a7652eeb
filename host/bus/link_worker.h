// One device alone on its link: the bus worker (host/bus/bus_worker.h) with a
// single unit, which keeps the link addressed as it was opened and retries
// a silent unit at its interval. Polls on a schedule, runs the jobs clients
// queued between rounds, reopens a lost link with back-off and says when
// communication is lost and back.
#pragma once

#include <cstdint>
#include <future>
#include <utility>

#include "host/bus/bus_worker.h"
#include "host/bus/round_report.h"
#include "host/bus/worker_clock.h"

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

// Hears the device's rounds and the link's state.
class WorkerListener : public UnitListener, public BusListener {};

class LinkWorker {
 public:
  using Job = BusWorker::Job;

  // The link is expected open; if it is not, the first round opens it.
  LinkWorker(ReopenableLink& link, SPModbus& device, WorkerClock& clock, WorkerListener& listener,
             WorkerOptions options);

  void Start() { bus_.Start(); }
  // As BusWorker::RequestStop and BusWorker::Stop.
  void RequestStop() { bus_.RequestStop(); }
  void Stop() { bus_.Stop(); }

  // Queues `job` to run between rounds; the future is ready once it ran.
  std::future<void> Post(Job job) { return bus_.Post(kUnit, std::move(job)); }

  WorkerTotals totals() const { return bus_.totals(kUnit); }

 private:
  static constexpr std::size_t kUnit = 0;

  BusWorker bus_;
};

}  // namespace smd
