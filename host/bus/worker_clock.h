// The bus worker's sense of time: when rounds are due, how long they took,
// and how it waits for the next one. Tests give it a clock that jumps to
// each deadline at once, so nothing waits on the wall clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace smd {

class WorkerClock {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  virtual ~WorkerClock() = default;
  virtual TimePoint Now() = 0;
  // Waits, with `lock` held on entry and on return, until `deadline` or until
  // `wake` is notified; the caller checks again why it woke.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         TimePoint deadline) = 0;
};

class SteadyWorkerClock : public WorkerClock {
 public:
  TimePoint Now() override { return Clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint deadline) override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace smd
