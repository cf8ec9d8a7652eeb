// A deadline for the whole of a request's arrival, head and body. A
// server's idle time-out restarts with every byte, so a client that sends
// one byte a second keeps a connection for ever; this cuts it once its
// request has taken longer than the deadline, however it trickles. A
// connection is watched from its start, and again after each answer
// (keep-alive), until its next request is in.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace smd::web {

class RequestDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestDeadlines(Clock::duration limit) : limit_(limit) {}

  // `key` names the connection; `fd` is its socket, open until Close().
  void Open(const void* key, int fd, Clock::time_point now);
  // Before the socket is closed: it is never touched again.
  void Close(const void* key);
  // A request may start: its clock starts now.
  void Watch(const void* key, Clock::time_point now);
  // The request is in: not watched while it is answered.
  void Release(const void* key);
  // Shuts down the sockets of requests that are overdue at `now`; the
  // server then sees them end and closes them. How many were cut.
  std::size_t CutOverdue(Clock::time_point now);

 private:
  struct Watched {
    int fd = -1;
    bool watching = true;
    Clock::time_point since;
  };

  const Clock::duration limit_;
  std::mutex mutex_;
  std::unordered_map<const void*, Watched> connections_;
};

}  // namespace smd::web
