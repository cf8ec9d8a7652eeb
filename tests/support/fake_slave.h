// A Modbus slave of the test's own making on a real line: a TCP socket on
// loopback, or the unit's side of a pseudo-terminal for RTU, served from a
// thread of its own. It reads each request ADU itself and writes what the
// test's script makes of it: pieces of bytes, each due a set time after
// the request arrived, so that an answer may come late, a byte at a time,
// twice, after a forged one, or not at all, and the connection may be
// dropped instead. No Modbus library sits on this side, nor any framing
// code of ours: the slave forges what a library never sends (another
// transaction id, a foreign unit, a wrong MBAP length, a bad CRC, a frame
// nobody asked for). It logs when each request arrived and when each piece
// went out, so timing faults are judged from its own record, never by a
// sleep racing a time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/crc.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modbus/libmodbus_link.h"
#include "ports.h"
#include "sim/pty.h"

namespace fake_slave {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Wire { kTcp, kRtu };

inline const char* WireName(Wire wire) { return wire == Wire::kTcp ? "TCP" : "RTU"; }

// Function codes (Modbus Application Protocol, 6.1 to 6.12) and the flag
// an exception response sets on the function code (7).
inline constexpr std::uint8_t kReadCoils = 0x01;
inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kReadInputRegisters = 0x04;
inline constexpr std::uint8_t kWriteSingleCoil = 0x05;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteMultipleCoils = 0x0F;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
inline constexpr std::uint8_t kExceptionFlag = 0x80;

// Modbus TCP's MBAP header: transaction id, protocol id, length, unit id
// (Modbus Messaging on TCP/IP, 3.1.3); its length counts the unit id and
// the PDU. An RTU frame ends in a two-byte CRC.
inline constexpr std::size_t kMbapLength = 7;
inline constexpr std::size_t kCrcLength = 2;

// The slave address Settings() names.
inline constexpr int kUnit = 17;
// Bounds on waits for something the slave expects to happen; far above
// what any machine needs, so they never decide a verdict.
inline constexpr auto kGenerousWait = 20s;

inline std::uint8_t High(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }
inline std::uint8_t Low(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The CRC of Modbus over Serial Line (6.2.2): CRC-16 with the reflected
// polynomial 0xA001, preset 0xFFFF; computed here for every frame forged,
// our own framing being exactly what the slave must not rely on.
inline std::uint16_t Crc16(const Bytes& bytes) {
  boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return static_cast<std::uint16_t>(crc.checksum());
}

// One answer as the slave sends it: the framing fields a fault may
// falsify, and the PDU (function code first).
struct Frame {
  Bytes pdu;
  std::uint16_t transaction = 0;  // TCP
  std::uint16_t protocol = 0;     // TCP; 0 is Modbus
  std::uint8_t unit = 1;          // TCP unit id, RTU slave address
  int length_error = 0;           // TCP: added to the true MBAP length
  bool bad_crc = false;           // RTU
};

inline Bytes Encode(Wire wire, const Frame& frame) {
  Bytes adu;
  if (wire == Wire::kTcp) {
    const int length = static_cast<int>(frame.pdu.size()) + 1 + frame.length_error;
    adu = {High(frame.transaction),
           Low(frame.transaction),
           High(frame.protocol),
           Low(frame.protocol),
           High(length),
           Low(length),
           frame.unit};
    adu.insert(adu.end(), frame.pdu.begin(), frame.pdu.end());
    return adu;
  }
  adu = {frame.unit};
  adu.insert(adu.end(), frame.pdu.begin(), frame.pdu.end());
  std::uint16_t crc = Crc16(adu);
  if (frame.bad_crc) crc ^= 0xFFFF;
  adu.insert(adu.end(), {Low(crc), High(crc)});  // low byte first
  return adu;
}

// One request as the slave read it off the line.
struct Request {
  int index = 0;  // 0 for the first request the slave received
  Bytes adu;
  Bytes pdu;
  std::uint16_t transaction = 0;  // TCP
  std::uint8_t unit = 0;
  Clock::time_point arrived;  // when its last byte was read

  std::uint8_t function() const { return pdu.empty() ? 0 : pdu[0]; }
  // The PDU's big-endian word at byte `at`; 0 past the end.
  std::uint16_t Word(std::size_t at) const {
    if (pdu.size() < at + 2) return 0;
    return static_cast<std::uint16_t>(pdu[at] << 8 | pdu[at + 1]);
  }
  std::uint16_t address() const { return Word(1); }
  // The count of a read or multiple write, the value of a single write.
  std::uint16_t quantity() const { return Word(3); }
};

// A frame with the request's own header fields, as a sound slave answers.
inline Frame Reply(const Request& request, Bytes pdu) {
  Frame frame;
  frame.pdu = std::move(pdu);
  frame.transaction = request.transaction;
  frame.unit = request.unit;
  return frame;
}

// The bytes a sound slave answers `request` with, around `pdu`.
inline Bytes Answer(Wire wire, const Request& request, Bytes pdu) {
  return Encode(wire, Reply(request, std::move(pdu)));
}

// A read's answer PDU holding `words`, high byte first (6.3); function 03
// unless told otherwise.
inline Bytes RegistersPdu(const std::vector<std::uint16_t>& words,
                          std::uint8_t function = kReadHoldingRegisters) {
  Bytes pdu{function, static_cast<std::uint8_t>(2 * words.size())};
  for (const std::uint16_t w : words) pdu.insert(pdu.end(), {High(w), Low(w)});
  return pdu;
}

// Coils packed eight to a byte, the first in the low bit (6.1).
inline Bytes CoilsPdu(const std::vector<bool>& coils) {
  Bytes pdu{kReadCoils, static_cast<std::uint8_t>((coils.size() + 7) / 8)};
  pdu.resize(2 + pdu[1], 0);
  for (std::size_t i = 0; i < coils.size(); ++i) {
    if (coils[i]) pdu[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return pdu;
}

// A write's echo: function, address, then the value or the count, as
// requested (6.5, 6.6, 6.11, 6.12).
inline Bytes EchoPdu(const Request& request) {
  return Bytes(request.pdu.begin(),
               request.pdu.begin() +
                   static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, request.pdu.size())));
}

inline Bytes ExceptionPdu(std::uint8_t function, std::uint8_t code) {
  return {static_cast<std::uint8_t>(function | kExceptionFlag), code};
}

inline bool IsWrite(std::uint8_t function) {
  return function == kWriteSingleCoil || function == kWriteSingleRegister ||
         function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
}

// What a unit holding zeros everywhere answers: every coil and register
// read 0, every write echoed.
inline Bytes ZerosAnswerPdu(const Request& request) {
  const std::uint8_t function = request.function();
  if (function != kReadCoils && function != kReadHoldingRegisters) return EchoPdu(request);
  const int count = request.quantity();
  const int bytes = function == kReadCoils ? (count + 7) / 8 : 2 * count;
  Bytes pdu{function, static_cast<std::uint8_t>(bytes)};
  pdu.resize(pdu.size() + static_cast<std::size_t>(bytes), 0);
  return pdu;
}

inline Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The length of the whole request at the front of `input`, or 0 while it
// is not all there.
inline std::size_t WholeRequest(Wire wire, const Bytes& input) {
  if (wire == Wire::kTcp) {
    if (input.size() < kMbapLength) return 0;
    const std::size_t length = 6u + (input[4] << 8 | input[5]);
    return input.size() >= length ? length : 0;
  }
  if (input.size() < 2) return 0;
  // Functions 01 to 06: address and quantity or value; 15 and 16 carry a
  // byte count and the values (Modbus over Serial Line, 2.5.1).
  std::size_t length = 8;
  if (input[1] == kWriteMultipleCoils || input[1] == kWriteMultipleRegisters) {
    if (input.size() < 7) return 0;
    length = 9u + input[6];
  }
  return input.size() >= length ? length : 0;
}

// Bytes the slave writes `after` the request arrived; `close` drops the
// connection (TCP) instead.
struct Piece {
  std::chrono::milliseconds after{0};
  Bytes bytes;
  bool close = false;
};

// What the slave makes of each request, called on its thread in order.
using Script = std::function<std::vector<Piece>(const Request& request)>;

// The slave itself: on a free loopback port (TCP; a new connection
// replaces the one before, as a gateway serves a host that reconnects) or
// on a new pseudo-terminal pair (RTU).
class FakeSlave {
 public:
  FakeSlave(Wire wire, Script script) : wire_(wire), script_(std::move(script)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (wire == Wire::kRtu) {
      pty_ = std::make_unique<sim::PseudoTerminal>();
      line_ = pty_->master_fd();
      // The link's side opened a second time, only to see how many bytes
      // wait there for the link to read (FIONREAD).
      watch_ = open(pty_->slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } else {
      listen_ = test_support::ListenOnLoopback(port_, 4);
      if (listen_ < 0) return;
    }
    thread_ = std::thread([this] { Run(); });
  }

  ~FakeSlave() {
    stopping_.store(true);
    Wake('s');
    if (thread_.joinable()) thread_.join();
    for (int fd : {wake_[0], wake_[1], watch_, listen_, wire_ == Wire::kTcp ? line_.load() : -1}) {
      if (fd >= 0) close(fd);
    }
  }
  FakeSlave(const FakeSlave&) = delete;
  FakeSlave& operator=(const FakeSlave&) = delete;

  int port() const { return port_; }  // TCP

  // The settings of a link to this slave, for slave address kUnit.
  smd::LinkSettings Settings(std::chrono::milliseconds timeout) const {
    smd::LinkSettings settings;
    settings.transport = wire_ == Wire::kTcp ? smd::LinkSettings::Transport::kTcp
                                             : smd::LinkSettings::Transport::kRtu;
    settings.host = "127.0.0.1";
    settings.port = port_;
    if (pty_) settings.serial.device = pty_->slave_path();
    // Above 19200 baud the silence between frames is a fixed 1.75 ms; a
    // pty has no rate of its own.
    settings.serial.format.baud = 115200;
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
  // Waits, within a generous bound, until `count` requests have come;
  // how many have.
  std::size_t WaitForRequests(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kGenerousWait, [&] { return requests_.size() >= count; });
    return requests_.size();
  }

  // Writes `bytes` now, unasked, and waits until they wait at the link's
  // side of the line, unread; false when that does not happen within a
  // generous bound or there is no line.
  bool Inject(const Bytes& bytes) {
    const int before = WaitingAtLink();
    std::size_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      injected_.push_back(bytes);
      ticket = ++injections_asked_;
    }
    if (!Wake('i')) return false;
    // Counted apart from the scripted writes: the answer just read by the
    // link may not be counted as written yet, and must not stand for these.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kGenerousWait, [&] { return injections_written_ >= ticket; }) ||
        !injected_to_a_line_) {
      return false;
    }
    lock.unlock();
    return AwaitWaitingAtLink(std::max(before, 0) + static_cast<int>(bytes.size()));
  }

  // Waits until what the slave wrote has reached the link's side of the
  // line and waits there unread: on TCP, every byte acknowledged by the
  // link's end; on RTU, at least `count` bytes ready for the link to read
  // (a pseudo-terminal hands written bytes on through a kernel worker,
  // which lags under load).
  bool AwaitWaitingAtLink(int count) {
    const auto give_up = Clock::now() + kGenerousWait;
    while (Clock::now() < give_up) {
      const int pending = WaitingAtLink();
      if (wire_ == Wire::kTcp ? pending == 0 : pending >= count) return true;
      std::this_thread::sleep_for(1ms);  // polls a condition, races nothing
    }
    return false;
  }

  // Drops every piece not written yet (the rest of a trickle, a late
  // answer) and waits until the slave has let go of them; false if it
  // does not within a generous bound.
  bool CancelPending() {
    std::size_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ticket = ++cancels_asked_;
    }
    if (!Wake('c')) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kGenerousWait, [&] { return cancels_done_ >= ticket; });
  }

 private:
  struct Due {
    Clock::time_point at;
    Piece piece;
    bool injected = false;
  };

  bool Wake(char why) { return wake_[1] >= 0 && write(wake_[1], &why, 1) == 1; }

  // What the slave wrote and the link has not taken yet. TCP: bytes sent
  // and not yet acknowledged by the link's end. RTU: bytes waiting to be
  // read at the link's side of the pseudo-terminal. -1 when the system
  // does not say.
  int WaitingAtLink() const {
    int bytes = 0;
    if (wire_ == Wire::kTcp) return ioctl(line_.load(), TIOCOUTQ, &bytes) == 0 ? bytes : -1;
    return ioctl(watch_, FIONREAD, &bytes) == 0 ? bytes : -1;
  }

  void Run() {
    Bytes input;
    std::vector<Due> due;
    for (;;) {
      int timeout_ms = -1;
      if (!due.empty()) {
        const auto left = due.front().at - Clock::now();
        timeout_ms = static_cast<int>(std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
      }
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {line_.load(), POLLIN, 0}, {listen_, POLLIN, 0}};
      if (poll(fds, 3, timeout_ms) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0 && !TakeWakes(due)) return;
      if (fds[2].revents != 0) Accept(input, due);
      if (fds[1].revents != 0 && !ReadRequests(input, due)) DropConnection(input, due);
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

  // Takes what the test asked for; false when the slave is to stop.
  bool TakeWakes(std::vector<Due>& due) {
    char bytes[16];
    while (read(wake_[0], bytes, sizeof bytes) > 0) {
    }
    if (stopping_.load()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancels_done_ < cancels_asked_) {
      due.clear();
      cancels_done_ = cancels_asked_;
      changed_.notify_all();
    }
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
    line_.store(client);
  }

  void DropConnection(Bytes& input, std::vector<Due>& due) {
    if (wire_ != Wire::kTcp || line_.load() < 0) return;
    close(line_.exchange(-1));
    input.clear();
    due.clear();
  }

  // False when the line is gone.
  bool ReadRequests(Bytes& input, std::vector<Due>& due) {
    std::uint8_t chunk[512];
    const ssize_t n = read(line_.load(), chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n < 0) return true;
    input.insert(input.end(), chunk, chunk + n);
    std::size_t length = 0;
    while ((length = WholeRequest(wire_, input)) > 0) {
      Request request =
          Parse(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length)));
      input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
      for (Piece& piece : script_(request)) {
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

  Request Parse(Bytes adu) {
    Request request;
    request.arrived = Clock::now();
    request.index = next_index_++;
    const std::size_t head = wire_ == Wire::kTcp ? kMbapLength : 1;
    const std::size_t tail = wire_ == Wire::kTcp ? 0 : kCrcLength;
    request.pdu.assign(adu.begin() + static_cast<std::ptrdiff_t>(head),
                       adu.end() - static_cast<std::ptrdiff_t>(tail));
    request.unit = adu[head - 1];
    if (wire_ == Wire::kTcp) request.transaction = static_cast<std::uint16_t>(adu[0] << 8 | adu[1]);
    request.adu = std::move(adu);
    return request;
  }

  void Write(const Bytes& bytes, bool injected) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writes_.push_back(Clock::now());
      changed_.notify_all();
    }
    const int line = line_.load();
    std::size_t done = 0;
    while (done < bytes.size() && line >= 0) {
      const ssize_t n = wire_ == Wire::kTcp
                            ? send(line, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                            : write(line, bytes.data() + done, bytes.size() - done);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd out{line, POLLOUT, 0};
        poll(&out, 1, 100);
        continue;
      }
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (injected) {
      ++injections_written_;
      injected_to_a_line_ = line >= 0;
    }
    changed_.notify_all();
  }

  const Wire wire_;
  const Script script_;
  std::unique_ptr<sim::PseudoTerminal> pty_;
  int wake_[2] = {-1, -1};
  std::atomic<int> line_{-1};  // the pty's unit side, or the accepted connection
  int listen_ = -1;            // TCP
  int watch_ = -1;             // RTU: the link's side, opened again to count what waits there
  int port_ = 0;
  int next_index_ = 0;  // the slave's thread only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::vector<Clock::time_point> writes_;  // when each write began
  std::vector<Bytes> injected_;
  std::size_t injections_asked_ = 0;
  std::size_t injections_written_ = 0;
  bool injected_to_a_line_ = false;
  std::size_t cancels_asked_ = 0;
  std::size_t cancels_done_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // last, so that it starts with every member in place
};

}  // namespace fake_slave
