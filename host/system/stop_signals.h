// SIGINT and SIGTERM as stop requests. They are blocked in the thread that
// makes this object and in every thread started after it, and taken by a
// watcher thread of their own, so the stop request runs as ordinary code
// (locks, condition variables) rather than in a signal handler. The first
// asks for an orderly stop; a second means the person will not wait for it.
// SIGHUP, when a reload is offered, asks for the configuration to be read
// again; without one it keeps its default, ending the process.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace smd {

class StopSignals {
 public:
  // Both run on the watcher thread with the signal's number: `on_stop` for
  // the first signal, `on_second` for each one after it.
  // `on_reload`, when given, runs there for each SIGHUP.
  StopSignals(std::function<void(int)> on_stop, std::function<void(int)> on_second,
              std::function<void()> on_reload = {});
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> on_stop_;
  std::function<void(int)> on_second_;
  std::function<void()> on_reload_;
  std::atomic<bool> closing_{false};
  std::thread watcher_;
};

}  // namespace smd
