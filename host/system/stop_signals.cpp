/*
 * Blocks the stop signals, then starts a thread that collects them with sigwait and runs the
 * callbacks one at a time. Destruction sets a flag and wakes that thread with a signal from its
 * own set.
 */
#include "host/system/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace smd {

namespace {

sigset_t StopSet(bool reload) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (reload) sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_stop, std::function<void(int)> on_second,
                         std::function<void()> on_reload)
    : on_stop_(std::move(on_stop)),
      on_second_(std::move(on_second)),
      on_reload_(std::move(on_reload)) {
  const sigset_t set = StopSet(static_cast<bool>(on_reload_));
  // Must come before the thread starts: the watcher inherits this mask, and sigwait needs its
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this, set] {
    bool stop_asked = false;
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) != 0) continue;
      if (closing_) return;
      if (signal_number == SIGHUP) {
        // A reload leaves `stop_asked` alone: SIGTERM, SIGHUP, SIGINT run on_stop_, on_reload_,
        // on_second_.
        on_reload_();
      } else if (stop_asked) {
        on_second_(signal_number);
      } else {
        stop_asked = true;
        on_stop_(signal_number);
      }
    }
  });
}

StopSignals::~StopSignals() {
  closing_ = true;
  // Wakes the watcher; it sees `closing_` and leaves without calling back.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
}

}  // namespace smd
