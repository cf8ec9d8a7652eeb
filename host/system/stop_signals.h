// SIGINT and SIGTERM as stop requests. They are blocked in the thread that
// makes this object and in every thread started after it, and taken by a
// watcher thread of their own, so the stop request runs as ordinary code
// (locks, condition variables) rather than in a signal handler. The first
// asks for an orderly stop; a second means the person will not wait for it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace smd {

class StopSignals {
 public:
  // Both run on the watcher thread with the signal's number: `on_stop` for
  // the first signal, `on_second` for each one after it.
  StopSignals(std::function<void(int)> on_stop, std::function<void(int)> on_second);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> on_stop_;
  std::function<void(int)> on_second_;
  std::atomic<bool> closing_{false};
  std::thread watcher_;
};

}  // namespace smd
