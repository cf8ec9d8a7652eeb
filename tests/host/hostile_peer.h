// A Modbus slave that lies, for the host's link tests: a raw peer on a
// loopback TCP port or on a pseudo-terminal, served from its own thread. It
// reads each request ADU itself and hands it to the test's script, which
// answers with whatever frames it forges. No Modbus library sits on this
// side, so the peer can send what a library never would: another
// transaction id, a foreign unit, a wrong MBAP length, a bad CRC, a frame
// nobody asked for, an answer a byte at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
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
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "peer_line.h"
#include "sim/pty.h"

namespace hostile {

using namespace std::chrono_literals;
using Bytes = test_peer::Bytes;
using Transport = test_peer::Wire;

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

// Modbus TCP's MBAP header (Modbus Messaging on TCP/IP, 3.1.3); its length
// counts the unit id and the PDU.
using test_peer::kMbapLength;
// An RTU request: address, function, two words, CRC; the multiple writes
// add a byte count and the values (Modbus over Serial Line, 2.5.1).
inline constexpr std::size_t kRtuShortRequest = 8;
inline constexpr std::size_t kRtuMultipleWriteHead = 7;
inline constexpr std::size_t kCrcLength = 2;

// Bounds on waits for something the peer expects to happen; far above
// what any machine needs, so they never decide a verdict.
inline constexpr std::chrono::seconds kGenerousWait{10};

inline std::uint8_t High(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }
inline std::uint8_t Low(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The CRC of Modbus over Serial Line (6.2.2): CRC-16 with the reflected
// polynomial 0xA001, preset 0xFFFF. The peer computes it for every frame it
// forges, libmodbus' own framing being exactly what it must not rely on.
inline std::uint16_t Crc16(const Bytes& bytes) {
  boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return static_cast<std::uint16_t>(crc.checksum());
}

// One answer as the peer sends it: the framing fields a fault may falsify,
// and the PDU (function code first).
struct Frame {
  Bytes pdu;
  std::uint16_t transaction = 0;  // TCP
  std::uint16_t protocol = 0;     // TCP; 0 is Modbus
  std::uint8_t unit = 1;          // TCP unit id, RTU slave address
  int length_error = 0;           // TCP: added to the true MBAP length
  bool bad_crc = false;           // RTU
};

inline Bytes Encode(Transport transport, const Frame& frame) {
  Bytes adu;
  if (transport == Transport::kTcp) {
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

// One request as the peer read it off the line.
struct Request {
  int index = 0;  // 0 for the first request the peer received
  Bytes adu;
  std::uint16_t transaction = 0;  // TCP
  std::uint8_t unit = 0;
  Bytes pdu;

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

// A frame with the request's own header fields, as a sound unit answers.
inline Frame Reply(const Request& request, Bytes pdu) {
  Frame frame;
  frame.pdu = std::move(pdu);
  frame.transaction = request.transaction;
  frame.unit = request.unit;
  return frame;
}

using test_peer::RegistersPdu;

// Coils packed eight to a byte, the first in the low bit (6.1).
inline Bytes CoilsPdu(const std::vector<bool>& coils) {
  Bytes pdu{kReadCoils, static_cast<std::uint8_t>((coils.size() + 7) / 8)};
  pdu.resize(2 + pdu[1], 0);
  for (std::size_t i = 0; i < coils.size(); ++i) {
    if (coils[i]) pdu[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return pdu;
}

// A write's echo (6.5, 6.6, 6.11, 6.12).
inline Bytes EchoPdu(const Request& request) { return test_peer::EchoPdu(request.pdu); }

inline Bytes ExceptionPdu(std::uint8_t function, std::uint8_t code) {
  return {static_cast<std::uint8_t>(function | kExceptionFlag), code};
}

inline bool IsWrite(std::uint8_t function) {
  return function == kWriteSingleCoil || function == kWriteSingleRegister ||
         function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
}

class Peer {
 public:
  // Called on the peer's thread for every request, in order; it answers
  // through Send, Trickle and Pause, or not at all.
  using Script = std::function<void(const Request&, Peer&)>;

  // A peer on a free loopback port, or on a new pseudo-terminal pair.
  // Throws std::system_error when the system refuses.
  static std::unique_ptr<Peer> Start(Transport transport, Script script) {
    return std::unique_ptr<Peer>(new Peer(transport, std::move(script)));
  }

  ~Peer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (transport_ == Transport::kTcp && line_fd_ >= 0) close(line_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (observer_fd_ >= 0) close(observer_fd_);
    close(stop_fd_);
    close(nudge_fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  Transport transport() const { return transport_; }
  int port() const { return port_; }                                          // TCP
  std::string device_path() const { return pty_ ? pty_->slave_path() : ""; }  // RTU

  // ---- from the script, on the peer's thread ----

  // Puts `bytes` on the line in one write; false when there is no line.
  bool Send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_fd_ >= 0 && WriteAll(line_fd_, bytes);
  }

  // Sends `bytes` one at a time, `gap` apart, and stops early when the
  // master speaks again or goes away, or when the test calls StopTrickle.
  // Returns how many bytes were let go.
  std::size_t Trickle(const Bytes& bytes, std::chrono::milliseconds gap) {
    trickle_total_ = bytes.size();
    trickle_sent_ = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      trickling_ = true;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Counted before it goes: once the master has the last byte, the
      // count says so.
      ++trickle_sent_;
      if (!Send({bytes[i]})) break;
      if (i + 1 == bytes.size() || Interrupted(gap)) break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      trickling_ = false;
      stop_trickle_ = false;
    }
    changed_.notify_all();
    return trickle_sent_;
  }

  // Holds the script for `duration`; false when the peer is stopping.
  bool Pause(std::chrono::milliseconds duration) {
    pollfd fd{stop_fd_, POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(duration.count())) == 0;
  }

  // ---- from the test's thread ----

  // Sends `bytes` nobody asked for and returns once they wait in the
  // host's receive buffer: on a pty the line's input queue holds them, over
  // TCP the host's kernel has acknowledged them. False when that does not
  // happen within a generous bound, or when the host has no connection.
  bool Inject(const Bytes& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kGenerousWait, [&] { return line_fd_ >= 0; })) return false;
    const int before = Pending();
    if (!WriteAll(line_fd_, bytes)) return false;
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (!Delivered(before, bytes.size())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      lock.unlock();
      std::this_thread::sleep_for(1ms);
      lock.lock();
    }
    return true;
  }

  // Bytes of the trickle under way (or the last one) let go so far, at
  // most one of them still on its way, and its length.
  std::size_t trickle_sent() const { return trickle_sent_; }
  std::size_t trickle_total() const { return trickle_total_; }

  // Ends the trickle under way, if any, and waits until the peer has let
  // go of it; false if it does not within a generous bound.
  bool StopTrickle() {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_trickle_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(nudge_fd_, &one, sizeof one);
    return changed_.wait_for(lock, kGenerousWait, [&] { return !trickling_; });
  }

  // Waits until the peer has received `count` requests; returns how many
  // it has.
  std::size_t WaitForRequests(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kGenerousWait, [&] { return requests_.size() >= count; });
    return requests_.size();
  }

  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  enum class Wait { kReadable, kTimedOut, kStopping };

  Peer(Transport transport, Script script) : transport_(transport), script_(std::move(script)) {
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    nudge_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0 || nudge_fd_ < 0) Fail("eventfd");
    if (transport == Transport::kTcp) {
      listen_fd_ = test_peer::ListenOnLoopback(port_, 1);
      if (listen_fd_ < 0) Fail("listen on loopback");
    } else {
      pty_ = std::make_unique<sim::PseudoTerminal>();
      line_fd_ = pty_->master_fd();
      // A second opening of the unit's side of the pair: its input queue
      // is the one the host reads from, so its size shows what waits there.
      observer_fd_ = open(pty_->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (observer_fd_ < 0) Fail("open " + pty_->slave_path());
    }
    thread_ = std::thread([this] { Run(); });
  }

  [[noreturn]] static void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
  }

  void Run() {
    for (;;) {
      const int fd = Line();
      if (fd < 0) return;
      if (WaitReadable(fd, -1ms) != Wait::kReadable) return;
      Request request;
      if (!ReadRequest(fd, request)) {
        if (transport_ == Transport::kTcp) Hangup();
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        request.index = static_cast<int>(requests_.size());
        requests_.push_back(request);
      }
      changed_.notify_all();
      script_(request, *this);
    }
  }

  // The line to serve: the pty, or the host's connection, accepted when
  // there is none. -1 once stopping.
  int Line() {
    if (transport_ == Transport::kRtu) return line_fd_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (line_fd_ >= 0) return line_fd_;
    }
    for (;;) {
      if (WaitReadable(listen_fd_, -1ms) != Wait::kReadable) return -1;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        line_fd_ = fd;
      }
      changed_.notify_all();
      return fd;
    }
  }

  void Hangup() {
    std::lock_guard<std::mutex> lock(mutex_);
    close(line_fd_);
    line_fd_ = -1;
  }

  // Waits for `fd` (or a stop); a negative `limit` waits without end.
  Wait WaitReadable(int fd, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
      const int rc = poll(fds, 2, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || fds[0].revents != 0) return Wait::kStopping;
      return rc == 0 ? Wait::kTimedOut : Wait::kReadable;
    }
  }

  // Whether a trickle's gap was cut short: the master spoke or went away,
  // the test asked it to stop, or the peer is stopping.
  bool Interrupted(std::chrono::milliseconds gap) {
    const int fd = LineFd();
    pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}, {nudge_fd_, POLLIN, 0}};
    int rc = 0;
    do {
      rc = poll(fds, 3, static_cast<int>(gap.count()));
    } while (rc < 0 && errno == EINTR);
    std::uint64_t count = 0;
    if (fds[2].revents != 0) {
      [[maybe_unused]] const ssize_t n = read(nudge_fd_, &count, sizeof count);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return rc != 0 || stop_trickle_;
  }

  int LineFd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_fd_;
  }

  // Reads `size` bytes into `into`; false when the line ends, the peer
  // stops, or the rest of a started request does not come in time.
  bool ReadExactly(int fd, std::size_t size, Bytes& into) {
    const std::size_t end = into.size() + size;
    while (into.size() < end) {
      if (WaitReadable(fd, kGenerousWait) != Wait::kReadable) return false;
      std::uint8_t buffer[256];
      const std::size_t want = std::min(sizeof buffer, end - into.size());
      const ssize_t n = read(fd, buffer, want);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      into.insert(into.end(), buffer, buffer + n);
    }
    return true;
  }

  bool ReadRequest(int fd, Request& request) {
    Bytes& adu = request.adu;
    if (transport_ == Transport::kTcp) {
      if (!ReadExactly(fd, kMbapLength, adu)) return false;
      const std::size_t length = static_cast<std::size_t>(adu[4] << 8 | adu[5]);
      if (length < 2 || !ReadExactly(fd, length - 1, adu)) return false;
      request.transaction = static_cast<std::uint16_t>(adu[0] << 8 | adu[1]);
      request.unit = adu[6];
      request.pdu.assign(adu.begin() + kMbapLength, adu.end());
      return true;
    }
    if (!ReadExactly(fd, 2, adu)) return false;
    const std::uint8_t function = adu[1];
    const bool multiple = function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
    if (!ReadExactly(fd, (multiple ? kRtuMultipleWriteHead : kRtuShortRequest) - 2, adu)) {
      return false;
    }
    if (multiple && !ReadExactly(fd, adu.back() + kCrcLength, adu)) return false;
    request.unit = adu[0];
    request.pdu.assign(adu.begin() + 1, adu.end() - kCrcLength);
    return true;
  }

  // Call with mutex_ held.
  bool WriteAll(int fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = transport_ == Transport::kTcp
                            ? send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL)
                            : write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, 100);
        continue;
      }
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Call with mutex_ held. RTU: bytes in the host's input queue; TCP: bytes
  // sent and not yet acknowledged.
  int Pending() const { return test_peer::WaitingForTheLink(transport_, line_fd_, observer_fd_); }

  // Call with mutex_ held.
  bool Delivered(int before, std::size_t size) const {
    const int now = Pending();
    if (now < 0) return false;
    if (transport_ == Transport::kTcp) return now == 0;
    return static_cast<std::size_t>(now) >= static_cast<std::size_t>(before) + size;
  }

  const Transport transport_;
  const Script script_;
  std::unique_ptr<sim::PseudoTerminal> pty_;
  int listen_fd_ = -1;
  int port_ = 0;
  int observer_fd_ = -1;
  int stop_fd_ = -1;   // written once to stop the thread; never drained
  int nudge_fd_ = -1;  // written by StopTrickle to cut a gap short

  mutable std::mutex mutex_;  // guards what follows, and writes to the line
  std::condition_variable changed_;
  int line_fd_ = -1;  // the pty's unit side, or the host's TCP connection
  std::vector<Request> requests_;
  bool trickling_ = false;
  bool stop_trickle_ = false;

  std::atomic<std::size_t> trickle_sent_{0};
  std::atomic<std::size_t> trickle_total_{0};
  std::thread thread_;  // last, so that it starts with every member in place
};

}  // namespace hostile
