#include "server_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "line_timing.h"

namespace sim {

ServerLoop::ServerLoop(SimulatedUnit& unit, const LineOptions& line, const FaultOptions& faults,
                       bool paced_by_line, std::unique_ptr<ModbusEndpoint> endpoint)
    : unit_(unit),
      line_(line),
      paced_by_line_(paced_by_line),
      endpoint_(std::move(endpoint)),
      faults_(faults),
      plan_(faults),
      physics_time_(Clock::now()) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
}

ServerLoop::~ServerLoop() {
  Stop();
  close(wake_read_);
  close(wake_write_);
}

void ServerLoop::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ServerLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  // The pipe is never drained: once stopping, every later poll returns too.
  // Should the write fail, the stop flag still ends any paced wait.
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(wake_write_, &byte, 1);
  if (thread_.joinable()) thread_.join();
}

ServerStats ServerLoop::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void ServerLoop::set_faults(const FaultOptions& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
  plan_ = FaultPlan(faults);  // reseeded, so the new settings repeat too
}

bool ServerLoop::WaitReadable(int fd) {
  pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int rc = poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[0].revents != 0) return false;
    if (fds[1].revents != 0) return true;
  }
}

bool ServerLoop::ServeNext(int fd, bool socket) {
  std::vector<std::uint8_t> request;
  switch (endpoint_->Receive(fd, request)) {
    case Received::kRequest:
      Serve(fd, socket, request, Clock::now());
      return true;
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

void ServerLoop::Serve(int fd, bool socket, const std::vector<std::uint8_t>& request,
                       Clock::time_point arrived) {
  const bool is_write = endpoint_->Spans(request).is_write();
  Fault fault;
  FaultOptions faults;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fault = plan_.Next(is_write);
    faults = faults_;
  }
  if (!paced_by_line_) faults.line_rate = false;

  // The unit lives on wall time but only needs to be up to date when it is
  // asked; a switch written by this request takes effect before the next.
  unit_.Advance(std::chrono::duration<double>(arrived - physics_time_).count());
  physics_time_ = arrived;
  const std::vector<std::uint8_t> answer = endpoint_->Answer(request, fault, unit_);
  unit_.Advance(0);

  Count(fault, !answer.empty());
  if (answer.empty()) return;
  const auto delay =
      AnswerDelay(line_, faults, static_cast<int>(request.size()), static_cast<int>(answer.size()));
  if (delay.count() > 0 && !WaitUntil(arrived + delay)) return;
  Send(fd, socket, answer);
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.sent;
}

void ServerLoop::Count(Fault fault, bool answered) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.requests;
  switch (fault) {
    case Fault::kNone:
      if (answered) ++stats_.answers;
      break;
    case Fault::kNoAnswer:
      ++stats_.no_answer;
      break;
    case Fault::kBadCrc:
      ++stats_.bad_crc;
      break;
    case Fault::kException:
      ++stats_.exceptions;
      break;
    case Fault::kWrongEcho:
      ++stats_.wrong_echo;
      break;
  }
}

bool ServerLoop::WaitUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stop_signal_.wait_until(lock, deadline, [this] { return stopping_; });
}

void ServerLoop::Send(int fd, bool socket, const std::vector<std::uint8_t>& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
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
