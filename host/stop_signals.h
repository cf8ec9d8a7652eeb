// SIGINT and SIGTERM as stop requests. They are blocked in the thread that
// makes this object and in every thread started after it, and taken by a
// watcher thread of their own, so the stop request runs as ordinary code
// (locks, condition variables) rather than in a signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace smd {

class StopSignals {
 public:
  // `on_signal` runs on the watcher thread with the signal's number.
  explicit StopSignals(std::function<void(int)> on_signal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> on_signal_;
  std::atomic<bool> closing_{false};
  std::thread watcher_;
};

}  // namespace smd
