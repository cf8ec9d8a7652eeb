// Waiting for a link's descriptor up to a deadline, in a way another thread
// can end at once: the host stopping must not sit out a response time-out,
// let alone a peer that sends one byte at a time.
#pragma once

#include <atomic>
#include <chrono>

namespace smd {

// Raised from any thread; every wait on it ends while it stays raised.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  void Raise();
  void Clear();
  bool raised() const { return raised_.load(); }
  int fd() const { return fd_; }  // readable while raised

 private:
  std::atomic<bool> raised_{false};
  int fd_ = -1;
};

enum class WaitOutcome {
  kReadable,     // bytes are waiting, or the descriptor has hung up
  kDeadline,     // the deadline passed first
  kInterrupted,  // the interruption was raised
};

using LineClock = std::chrono::steady_clock;

// Waits until `fd` is readable (fd < 0: never), `deadline` passes or `stop`
// is raised. `hung_up` tells whether the descriptor reported a hang-up or an
// error rather than bytes.
WaitOutcome WaitReadable(int fd, const Interruption& stop, LineClock::time_point deadline,
                         bool& hung_up);
// The same for room to write; kReadable then means writable (or hung up).
WaitOutcome WaitWritable(int fd, const Interruption& stop, LineClock::time_point deadline,
                         bool& hung_up);
// Waits until `deadline`; false when `stop` was raised first.
bool SleepUntil(const Interruption& stop, LineClock::time_point deadline);

}  // namespace smd
