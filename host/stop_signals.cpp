/*
 * Blocks SIGINT and SIGTERM and has a watcher thread take them one by one with sigwait, passing
 * each number to the callback.
 */
#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace smd {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  const sigset_t set = StopSet();
  // Blocked before the watcher starts, as a new thread inherits the mask and sigwait needs its
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this, set] {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) != 0) continue;
      if (closing_) return;
      on_signal_(signal_number);
    }
  });
}

StopSignals::~StopSignals() {
  // Set before the signal is sent, so the woken watcher finds it.
  closing_ = true;
  // Wakes the watcher; it sees `closing_` and leaves without calling back.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
}

}  // namespace smd
