// A worker clock for tests: every wait jumps the time to its deadline at
// once, so a worker's schedule over minutes runs in milliseconds and its
// outcome never depends on how fast the machine is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/bus/worker_clock.h"

namespace smd {

class JumpingClock : public WorkerClock {
 public:
  TimePoint Now() override { return now_; }
  void WaitUntil(std::unique_lock<std::mutex>& /*lock*/, std::condition_variable& /*wake*/,
                 TimePoint deadline) override {
    if (deadline > now_) now_ = deadline;
  }
  Duration Elapsed() const { return now_ - start; }
  const TimePoint start = TimePoint{} + std::chrono::hours(1);

 private:
  TimePoint now_ = start;
};

}  // namespace smd
