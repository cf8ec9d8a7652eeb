// Loopback TCP ports for the tests: a free one for a program to listen on,
// a wait until something accepts on one, a listening socket of the test's
// own, and the two ports a client must fail against, which look alike and
// do opposite things: RefusingPort refuses every connection at once;
// SilentListener takes every connection and never says a word.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace test_support {

// A socket on a free loopback port (the kernel picks it), bound, not yet
// listening; `port` set to it. -1 (errno saying why) when the system refuses.
inline int BindLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback port free when asked, for a program to listen on; 0 when the
// system refuses. Another program may take it before that one does.
inline int FreeLoopbackPort() {
  int port = 0;
  const int fd = BindLoopback(port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

// A socket listening on a free loopback port, `port` set to it; -1 when
// the system refuses.
inline int ListenOnLoopback(int& port, int backlog) {
  const int fd = BindLoopback(port);
  if (fd >= 0 && listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether something accepts connections on loopback `port` now.
inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

// Waits, within `limit`, until something accepts on `port`.
inline bool WaitUntilAccepting(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Accepts(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls a condition, races nothing
  }
  return true;
}

// A loopback port that refuses every connection: bound, so that nobody
// else takes it, but not listening. A client's connect fails at once.
class RefusingPort {
 public:
  RefusingPort() : fd_(BindLoopback(port_)) {}
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }  // 0 when the system refused

 private:
  int port_ = 0;
  const int fd_;
};

// A loopback port something listens on and never answers: the kernel
// takes a client's connection into the backlog, nobody accepts it, and
// nothing is ever sent on it. Nobody else can listen on the port either.
class SilentListener {
 public:
  SilentListener() : fd_(ListenOnLoopback(port_, 1)) {}
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return fd_ >= 0 ? port_ : 0; }  // 0 when the system refused

 private:
  int port_ = 0;
  const int fd_;
};

}  // namespace test_support
