/*
 * Answers requests for one or more simulated slaves on one line or socket, from a thread of its
 * own. WaitReadable sends held-back answers as they fall due while it waits for input; ServeNext
 * then reads one request, finds its slave's slot and either serves it or queues it behind that
 * slot's held answer. Serve draws a fault, brings the unit up to the arrival time and sends the
 * answer or holds it. One mutex guards the fault settings, plans and counters that other threads
 * reach; held answers and queues are used without it.
 */
#include "server_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

#include "line_timing.h"
#include "slave_list.h"

namespace sim {

// One slave's state. At most one answer is held at a time, and `waiting` has entries only while
// one is: ServeNext queues only then, and SendDue serves the queue until another answer is held or
// the queue is empty.
struct ServerLoop::Slot {
  Slot(const SimulatedSlave& s, Clock::time_point now)
      : slave(s.slave), unit(*s.unit), faults(s.faults), plan(s.faults), physics_time(now) {}

  const int slave;
  // Not owned: the unit must outlive the server.
  SimulatedUnit& unit;
  // Guarded by the server's mutex: set and read from other threads.
  FaultOptions faults;
  FaultPlan plan;
  ServerStats stats;
  // The server thread's own.
  Clock::time_point physics_time;
  std::optional<HeldAnswer> held;
  std::deque<std::vector<std::uint8_t>> waiting;  // came while `held` was held back
};

void ServerLoop::CheckSlaves(const std::vector<SimulatedSlave>& slaves,
                             bool every_unit_id_allowed) {
  if (slaves.empty()) throw std::invalid_argument("no slave to serve");
  std::array<bool, kAddresses> seen{};
  for (const SimulatedSlave& s : slaves) {
    if (s.unit == nullptr)
      throw std::invalid_argument("slave " + std::to_string(s.slave) + ": no unit");
    if (s.slave == kEveryUnitId && every_unit_id_allowed && slaves.size() == 1) continue;
    // Comes before the lookup in `seen`, which a negative or too large address would index out of
    // bounds.
    if (s.slave < smd::kMinSlave || s.slave > smd::kMaxSlave) {
      throw std::invalid_argument("slave address " + std::to_string(s.slave) + " is outside " +
                                  std::to_string(smd::kMinSlave) + ".." +
                                  std::to_string(smd::kMaxSlave));
    }
    if (seen[static_cast<std::size_t>(s.slave)]) {
      throw std::invalid_argument("slave address " + std::to_string(s.slave) + " given twice");
    }
    seen[static_cast<std::size_t>(s.slave)] = true;
  }
}

// Expects slaves that CheckSlaves accepts: the unit pointer is dereferenced and the address used
// as an index without another check.
ServerLoop::ServerLoop(const std::vector<SimulatedSlave>& slaves, const LineOptions& line,
                       bool paced_by_line, std::unique_ptr<ModbusEndpoint> endpoint)
    : line_(line), paced_by_line_(paced_by_line), endpoint_(std::move(endpoint)) {
  const Clock::time_point now = Clock::now();
  for (const SimulatedSlave& s : slaves) {
    // Each slot is allocated on its own, so the pointers kept in `by_address_` and
    // `every_unit_id_` stay valid while `slots_` grows.
    slots_.push_back(std::make_unique<Slot>(s, now));
    Slot* slot = slots_.back().get();
    if (s.slave == kEveryUnitId) {
      every_unit_id_ = slot;
    } else {
      by_address_[static_cast<std::size_t>(s.slave)] = slot;
    }
    // The line is shared, so one slave asking for line rate sets it for all of them.
    line_rate_ = line_rate_ || s.faults.line_rate;
  }
  int pipe_fds[2];
  // Non-blocking, so that Stop cannot hang on a full pipe however often it is called.
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
}

// The thread polls the pipe, so it has to be joined before the descriptors are closed. A Stop made
// earlier does no harm: the thread is then no longer joinable.
ServerLoop::~ServerLoop() {
  Stop();
  close(wake_read_);
  close(wake_write_);
}

void ServerLoop::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ServerLoop::Stop() {
  // The pipe is never drained: once stopping, every later poll returns at
  // once, a wait for a held-back answer's time included.
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(wake_write_, &byte, 1);
  if (thread_.joinable()) thread_.join();
}

ServerStats ServerLoop::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ServerStats total;
  for (const auto& slot : slots_) {
    const ServerStats& s = slot->stats;
    total.requests += s.requests;
    total.answers += s.answers;
    total.no_answer += s.no_answer;
    total.bad_crc += s.bad_crc;
    total.exceptions += s.exceptions;
    total.wrong_echo += s.wrong_echo;
    total.sent += s.sent;
  }
  return total;
}

ServerStats ServerLoop::stats(int slave) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return SlotAt(slave).stats;
}

void ServerLoop::set_faults(const FaultOptions& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : slots_) {
    slot->faults = faults;
    slot->plan = FaultPlan(faults);  // reseeded, so the new settings repeat too
  }
  line_rate_ = faults.line_rate;
}

void ServerLoop::set_faults(int slave, const FaultOptions& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = SlotAt(slave);
  slot.faults = faults;
  slot.plan = FaultPlan(faults);
  // Worked out afresh from all slots: with slaves 1 and 2 both at line rate, turning it off for 1
  // leaves it on because of 2.
  line_rate_ = false;
  for (const auto& s : slots_) line_rate_ = line_rate_ || s->faults.line_rate;
}

// Takes `kEveryUnitId` itself to name the catch-all slot, unlike SlotFor, which gives that slot
// for whatever address a request carries.
const ServerLoop::Slot& ServerLoop::SlotAt(int slave) const {
  if (slave == kEveryUnitId && every_unit_id_ != nullptr) return *every_unit_id_;
  if (slave >= 0 && slave < kAddresses && by_address_[static_cast<std::size_t>(slave)] != nullptr) {
    return *by_address_[static_cast<std::size_t>(slave)];
  }
  throw std::invalid_argument("slave " + std::to_string(slave) + " is not served here");
}

ServerLoop::Slot& ServerLoop::SlotAt(int slave) {
  return const_cast<Slot&>(static_cast<const ServerLoop&>(*this).SlotAt(slave));
}

ServerLoop::Slot* ServerLoop::SlotFor(const std::vector<std::uint8_t>& request) {
  if (every_unit_id_ != nullptr) return every_unit_id_;
  const int slave = endpoint_->SlaveOf(request);
  return slave >= 0 ? by_address_[static_cast<std::size_t>(slave)] : nullptr;
}

bool ServerLoop::WaitReadable(int fd, bool socket) {
  pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    // Runs again on each pass, so a timeout or a signal leads to sending what has fallen due and
    // to a fresh timeout. With 1.5 s left, that is tv_sec 1 and tv_nsec 500000000; a time already
    // past gives zero, and with nothing held the wait has no limit.
    const std::optional<Clock::time_point> next = SendDue(fd, socket);
    timespec timeout{};
    if (next) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now());
      const long long ns = left.count() > 0 ? left.count() : 0;
      timeout.tv_sec = static_cast<std::time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    const int rc = ppoll(fds, 2, next ? &timeout : nullptr, nullptr);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[0].revents != 0) return false;
    // A hang-up or error counts as readable too, and is left for Receive to find.
    if (fds[1].revents != 0) {
      readable_since_ = Clock::now();
      return true;
    }
  }
}

bool ServerLoop::ServeNext(int fd, bool socket) {
  std::vector<std::uint8_t> request;
  switch (endpoint_->Receive(fd, request)) {
    case Received::kRequest: {
      const Clock::time_point arrived = std::min(readable_since_, Clock::now());
      Slot* slot = SlotFor(request);
      // An address nobody here serves: silence, as on a bus without it.
      if (slot == nullptr) return true;
      if (slot->held) {
        slot->waiting.push_back(std::move(request));
      } else {
        Serve(*slot, fd, socket, request, arrived);
      }
      return true;
    }
    case Received::kNotForUs:
      return true;
    case Received::kBadFrame:
      // A real unit waits for the line to go quiet; dropping what is
      // buffered does the same for bytes that have already arrived.
      endpoint_->Flush(fd);
      return true;
    case Received::kClosed:
      return false;
  }
  return false;
}

// Held answers do not record their descriptor: SendDue would send them to whichever one it is
// given next. Writes in the queued requests never reach the unit.
void ServerLoop::DropHeldBack() {
  for (auto& slot : slots_) {
    slot->held.reset();
    slot->waiting.clear();
  }
}

std::optional<ServerLoop::Clock::time_point> ServerLoop::SendDue(int fd, bool socket) {
  std::optional<Clock::time_point> next;
  for (auto& owned : slots_) {
    Slot& slot = *owned;
    while (slot.held) {
      if (slot.held->due > Clock::now()) break;
      Send(fd, socket, slot.held->frame);
      slot.held.reset();
      {
        // Released before the loop below, since Serve locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        ++slot.stats.sent;
      }
      // The requests that came meanwhile, as a unit finds them in its
      // receive buffer once it is free: from now.
      while (!slot.held && !slot.waiting.empty()) {
        const std::vector<std::uint8_t> request = std::move(slot.waiting.front());
        slot.waiting.pop_front();
        Serve(slot, fd, socket, request, Clock::now());
      }
    }
    if (slot.held && (!next || slot.held->due < *next)) next = slot.held->due;
  }
  return next;
}

// The slot must hold no answer, or a delayed one would overwrite it.
void ServerLoop::Serve(Slot& slot, int fd, bool socket, const std::vector<std::uint8_t>& request,
                       Clock::time_point arrived) {
  const bool is_write = endpoint_->Spans(request).is_write();
  Fault fault;
  FaultOptions faults;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drawn under the same lock as the copy of the settings, so a concurrent set_faults cannot
    // give this request a fault from one set and a delay from another.
    fault = slot.plan.Next(is_write);
    faults = slot.faults;
    faults.line_rate = paced_by_line_ && line_rate_;
  }

  // The unit lives on wall time but only needs to be up to date when it is
  // asked; a switch written by this request takes effect before the next.
  slot.unit.Advance(std::chrono::duration<double>(arrived - slot.physics_time).count());
  slot.physics_time = arrived;
  std::vector<std::uint8_t> answer = endpoint_->Answer(request, fault, slot.unit);
  slot.unit.Advance(0);

  Count(slot, fault, !answer.empty());
  if (answer.empty()) return;
  const auto delay =
      AnswerDelay(line_, faults, static_cast<int>(request.size()), static_cast<int>(answer.size()));
  if (delay.count() > 0) {
    // Counted from arrival, not from now: a request that arrived at 100 ms with a 40 ms delay is
    // due at 140 ms, even if its answer was ready at 103 ms.
    slot.held = HeldAnswer{arrived + delay, std::move(answer)};
    return;
  }
  Send(fd, socket, answer);
  std::lock_guard<std::mutex> lock(mutex_);
  ++slot.stats.sent;
}

void ServerLoop::Count(Slot& slot, Fault fault, bool answered) {
  std::lock_guard<std::mutex> lock(mutex_);
  ServerStats& stats = slot.stats;
  ++stats.requests;
  switch (fault) {
    case Fault::kNone:
      // A request without a fault that calls for no answer shows up in `requests` alone. `sent` is
      // counted apart, as a held answer may still be dropped.
      if (answered) ++stats.answers;
      break;
    case Fault::kNoAnswer:
      ++stats.no_answer;
      break;
    case Fault::kBadCrc:
      ++stats.bad_crc;
      break;
    case Fault::kException:
      ++stats.exceptions;
      break;
    case Fault::kWrongEcho:
      ++stats.wrong_echo;
      break;
  }
}

void ServerLoop::Send(int fd, bool socket, const std::vector<std::uint8_t>& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE; send works on
    // sockets only, hence write for the line.
    const ssize_t n = socket ? send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL)
                             : write(fd, frame.data() + sent, frame.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // A master that does not read fills the line; what does not fit is
    // lost, as it would be on a wire with nobody listening.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace sim
