// The threads that run the requests which may wait (for a unit's worker,
// for the history on disk), at a lower scheduling priority than the bus
// workers: when clients keep the processor busy, a bus worker that wakes
// for its next request still gets it at once, so serving never stretches
// a unit's round. The queue is bounded: a flood of requests is refused,
// not held in memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace smd::web {

// How much nicer than the rest of the process a serving thread is.
inline constexpr int kServingNiceness = 10;

class ServingPool {
 public:
  ServingPool(std::size_t threads, std::size_t max_waiting);
  ~ServingPool();  // Stop()
  ServingPool(const ServingPool&) = delete;
  ServingPool& operator=(const ServingPool&) = delete;

  // False when `max_waiting` jobs wait already, or after Stop().
  bool Submit(std::function<void()> job);
  // Runs what is queued, then joins the threads.
  void Stop();

 private:
  void Serve();

  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Lowers the calling thread's priority by kServingNiceness, once per thread.
void LowerThisThreadOnce();

}  // namespace smd::web
