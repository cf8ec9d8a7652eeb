// A Modbus slave of the test's own making on a real line: a TCP socket on
// loopback, or the unit's side of a pseudo-terminal for RTU. It reads each
// request frame and writes what the test's script makes of it, in pieces, each
// due a set time after the request arrived, so a test can send answers late,
// byte by byte, twice, or not at all. It logs when each request arrived and
// when each piece went out, so timing faults are judged from the peer's own
// record, never by a sleep racing a time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modbus/libmodbus_link.h"
#include "modbus/modbus_frame.h"
#include "peer_line.h"
#include "sim/pty.h"

namespace link_test {

using test_peer::Bytes;
using test_peer::EchoPdu;
using test_peer::Wire;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const char* WireName(Wire wire) { return wire == Wire::kTcp ? "TCP" : "RTU"; }

inline constexpr int kUnit = 17;
inline constexpr auto kTestDeadline = 20s;

// One request as the peer read it.
struct Request {
  Bytes frame;
  Bytes pdu;
  std::uint16_t transaction = 0;  // TCP
  std::uint8_t unit = 0;
  Clock::time_point arrived;  // when its last byte was read
};

// Bytes the peer writes `after` the request arrived; `close` drops the
// connection (TCP) instead.
struct Piece {
  std::chrono::milliseconds after{0};
  Bytes bytes;
  bool close = false;
};

// The request's index (from 0) and what arrived; the pieces to write.
using Script = std::function<std::vector<Piece>(int index, const Request& request)>;

// The frame a correct slave answers `request` with, around `pdu`.
inline Bytes Frame(Wire wire, const Request& request, const Bytes& pdu) {
  if (wire == Wire::kTcp) return smd::TcpAdu(request.transaction, request.unit, pdu);
  Bytes frame{request.unit};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  const std::uint16_t crc = smd::Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// Function 03's answer PDU holding `words`.
inline Bytes RegistersPdu(const std::vector<std::uint16_t>& words) {
  return test_peer::RegistersPdu(0x03, words);
}

inline Bytes EchoPdu(const Request& request) { return EchoPdu(request.pdu); }

// What a unit holding zeros everywhere answers: every coil and register
// read 0, every write echoed.
inline Bytes ZerosAnswerPdu(const Request& request) {
  const std::uint8_t function = request.pdu.at(0);
  if (function != 0x01 && function != 0x03) return EchoPdu(request);
  const int count = request.pdu.at(3) << 8 | request.pdu.at(4);
  const int bytes = function == 0x01 ? (count + 7) / 8 : 2 * count;
  Bytes pdu{function, static_cast<std::uint8_t>(bytes)};
  pdu.resize(pdu.size() + static_cast<std::size_t>(bytes), 0);
  return pdu;
}

inline Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class ScriptedPeer {
 public:
  ScriptedPeer(Wire wire, Script script) : wire_(wire), script_(std::move(script)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (wire == Wire::kRtu) {
      pty_ = std::make_unique<sim::PseudoTerminal>();
      line_ = pty_->master_fd();
      // Opened only to see how many bytes wait for the link (FIONREAD).
      watch_ = open(pty_->slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } else {
      listen_ = test_peer::ListenOnLoopback(port_, 4);
      if (listen_ < 0) return;
    }
    thread_ = std::thread([this] { Run(); });
  }

  ~ScriptedPeer() {
    stopping_.store(true);
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {wake_[0], wake_[1], watch_, listen_, wire_ == Wire::kTcp ? line_ : -1}) {
      if (fd >= 0) close(fd);
    }
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  smd::LinkSettings Settings(std::chrono::milliseconds timeout) const {
    smd::LinkSettings settings;
    settings.transport = wire_ == Wire::kTcp ? smd::LinkSettings::Transport::kTcp
                                             : smd::LinkSettings::Transport::kRtu;
    settings.host = "127.0.0.1";
    settings.port = port_;
    if (pty_) settings.serial.device = pty_->slave_path();
    settings.serial.baud = 115200;
    settings.slave = kUnit;
    settings.response_timeout = timeout;
    return settings;
  }

  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // When each piece's write began, in the order written.
  std::vector<Clock::time_point> writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  bool WaitForRequests(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline, [&] { return requests_.size() >= count; });
  }
  // Writes `bytes` now, unasked, and waits until they have reached the
  // link's side of the line, where they wait before its next request.
  bool Inject(const Bytes& bytes) {
    std::size_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      injected_.push_back(bytes);
      ticket = ++injections_asked_;
    }
    const char byte = 'i';
    if (write(wake_[1], &byte, 1) != 1) return false;
    // Counted apart from the scripted writes: the answer just read by the
    // link may not be counted as written yet, and must not stand for these.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kTestDeadline, [&] { return injections_written_ >= ticket; })) {
      return false;
    }
    lock.unlock();
    return AwaitWaitingAtLink(1);
  }
  // Waits until what the peer wrote has reached the link's side of the line
  // and waits there unread: on TCP, every byte acknowledged by the link's
  // end; on RTU, at least `count` bytes ready for the link to read (a
  // pseudo-terminal hands written bytes on through a kernel worker, which
  // lags under load).
  bool AwaitWaitingAtLink(int count) {
    const auto give_up = Clock::now() + kTestDeadline;
    while (Clock::now() < give_up) {
      const int pending = test_peer::WaitingForTheLink(wire_, line_, watch_);
      if (wire_ == Wire::kTcp ? pending == 0 : pending >= count) return true;
      std::this_thread::sleep_for(1ms);  // polls a condition, races nothing
    }
    return false;
  }

 private:
  struct Due {
    Clock::time_point at;
    Piece piece;
    bool injected = false;
  };

  void Run() {
    Bytes input;
    std::vector<Due> due;
    int index = 0;
    for (;;) {
      int timeout_ms = -1;
      if (!due.empty()) {
        const auto left = due.front().at - Clock::now();
        timeout_ms = static_cast<int>(std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
      }
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {line_, POLLIN, 0}, {listen_, POLLIN, 0}};
      if (poll(fds, 3, timeout_ms) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0 && !TakeInjected(due)) return;
      if (fds[2].revents != 0) Accept(input, due);
      if (fds[1].revents != 0 && !ReadRequests(input, due, index)) {
        DropConnection(input, due);
      }
      while (!due.empty() && due.front().at <= Clock::now()) {
        const Due item = due.front();
        due.erase(due.begin());
        if (item.piece.close) {
          DropConnection(input, due);
          break;
        }
        Write(item.piece.bytes, item.injected);
      }
    }
  }

  // False when the peer is to stop.
  bool TakeInjected(std::vector<Due>& due) {
    char bytes[16];
    while (read(wake_[0], bytes, sizeof bytes) > 0) {
    }
    if (stopping_.load()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Bytes& b : injected_) {
      due.insert(due.begin(), {Clock::now(), Piece{0ms, std::move(b)}, true});
    }
    injected_.clear();
    return true;
  }

  void Accept(Bytes& input, std::vector<Due>& due) {
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    DropConnection(input, due);
    line_ = client;
  }

  void DropConnection(Bytes& input, std::vector<Due>& due) {
    if (wire_ != Wire::kTcp || line_ < 0) return;
    close(line_);
    line_ = -1;
    input.clear();
    due.clear();
  }

  // False when the line is gone.
  bool ReadRequests(Bytes& input, std::vector<Due>& due, int& index) {
    std::uint8_t chunk[512];
    const ssize_t n = read(line_, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n < 0) return true;
    input.insert(input.end(), chunk, chunk + n);
    std::size_t length = 0;
    while ((length = test_peer::WholeRequest(wire_, input)) > 0) {
      Request request;
      request.frame.assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
      input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
      request.arrived = Clock::now();
      const std::size_t head = wire_ == Wire::kTcp ? smd::kMbapLength : 1;
      const std::size_t tail = wire_ == Wire::kTcp ? 0 : 2;
      request.pdu.assign(request.frame.begin() + static_cast<std::ptrdiff_t>(head),
                         request.frame.end() - static_cast<std::ptrdiff_t>(tail));
      request.unit = request.frame[head - 1];
      request.transaction = static_cast<std::uint16_t>(request.frame[0] << 8 | request.frame[1]);
      for (Piece& piece : script_(index++, request)) {
        due.push_back({request.arrived + piece.after, std::move(piece)});
      }
      std::stable_sort(due.begin(), due.end(),
                       [](const Due& a, const Due& b) { return a.at < b.at; });
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(request));
      changed_.notify_all();
    }
    return true;
  }

  void Write(const Bytes& bytes, bool injected = false) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writes_.push_back(Clock::now());
      changed_.notify_all();
    }
    std::size_t done = 0;
    while (done < bytes.size() && line_ >= 0) {
      const ssize_t n = wire_ == Wire::kTcp
                            ? send(line_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                            : write(line_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (injected) ++injections_written_;
    changed_.notify_all();
  }

  const Wire wire_;
  const Script script_;
  std::unique_ptr<sim::PseudoTerminal> pty_;
  int wake_[2] = {-1, -1};
  int line_ = -1;    // the pty's unit side, or the accepted connection
  int listen_ = -1;  // TCP
  int watch_ = -1;   // RTU: the link's side, opened again to count what waits there
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::vector<Clock::time_point> writes_;  // when each write began
  std::size_t injections_asked_ = 0;
  std::size_t injections_written_ = 0;
  std::vector<Bytes> injected_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace link_test
