/*
 * Keeps a table of open connections with the time each began waiting for a request, and shuts down
 * those that wait too long. It has no thread of its own: deadlines take effect only when
 * CutOverdue is called.
 */
#include "request_deadlines.h"

#include <sys/socket.h>

namespace smd::web {

void RequestDeadlines::Open(const void* key, int fd, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_[key] = {fd, true, now};
}

void RequestDeadlines::Close(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(key);
}

void RequestDeadlines::Watch(const void* key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = connections_.find(key);
  // A connection not in the table is left out, not added, as its descriptor is unknown here.
  if (found == connections_.end()) return;
  found->second.watching = true;
  found->second.since = now;
}

void RequestDeadlines::Release(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = connections_.find(key);
  if (found != connections_.end()) found->second.watching = false;
}

std::size_t RequestDeadlines::CutOverdue(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t cut = 0;
  for (auto& [key, watched] : connections_) {
    if (!watched.watching || now - watched.since < limit_) continue;
    // Under the lock, and the server closes the socket only after Close():
    // the descriptor cannot have been reused for another connection.
    (void)shutdown(watched.fd, SHUT_RDWR);
    // The entry stays until Close(), so without this the next pass would cut and count it again.
    watched.watching = false;
    ++cut;
  }
  return cut;
}

}  // namespace smd::web
