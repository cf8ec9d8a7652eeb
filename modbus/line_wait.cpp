/*
 * Blocks a thread until a descriptor is ready, a deadline passes or another thread calls the wait
 * off. The waits for reading and writing and the plain sleep share one ppoll loop, which watches
 * an eventfd beside the caller's descriptor. Raising sets a flag and makes the eventfd readable,
 * so it ends a wait under way and later ones until both are cleared.
 */
#include "modbus/line_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace smd {

Interruption::Interruption() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Interruption::~Interruption() {
  if (fd_ >= 0) close(fd_);
}

void Interruption::Raise() {
  raised_.store(true);
  // Without a descriptor (eventfd refused), a wait still ends at its
  // deadline and the flag keeps new ones from starting.
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void Interruption::Clear() {
  raised_.store(false);
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  // One read resets the count to zero, however many raises added to it.
  [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
}

namespace {

WaitOutcome WaitFor(int fd, short events, const Interruption& stop, LineClock::time_point deadline,
                    bool& hung_up) {
  hung_up = false;
  for (;;) {
    if (stop.raised()) return WaitOutcome::kInterrupted;
    // Worked out anew each turn, so a signal does not lengthen the wait.
    const auto left = deadline - LineClock::now();
    if (left <= LineClock::duration::zero()) return WaitOutcome::kDeadline;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(nanos / 1000000000),
                        static_cast<long>(nanos % 1000000000)};
    // ppoll ignores a negative descriptor, which covers a refused eventfd and the sleep's -1.
    pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {fd, events, 0}};
    const int rc = ppoll(fds, 2, &wait, nullptr);
    if (rc < 0 && errno != EINTR) {
      // The descriptor cannot be polled at all: as good as hung up.
      hung_up = true;
      return WaitOutcome::kReadable;
    }
    if (rc <= 0) continue;
    if (fds[0].revents != 0) return WaitOutcome::kInterrupted;
    if (fds[1].revents != 0) {
      // A hang-up reported together with POLLIN leaves this false, so the remaining bytes can be
      // read first.
      hung_up = (fds[1].revents & events) == 0;
      return WaitOutcome::kReadable;
    }
  }
}

}  // namespace

WaitOutcome WaitReadable(int fd, const Interruption& stop, LineClock::time_point deadline,
                         bool& hung_up) {
  return WaitFor(fd, POLLIN, stop, deadline, hung_up);
}

WaitOutcome WaitWritable(int fd, const Interruption& stop, LineClock::time_point deadline,
                         bool& hung_up) {
  return WaitFor(fd, POLLOUT, stop, deadline, hung_up);
}

bool SleepUntil(const Interruption& stop, LineClock::time_point deadline) {
  bool hung_up = false;
  return WaitReadable(-1, stop, deadline, hung_up) != WaitOutcome::kInterrupted;
}

}  // namespace smd
