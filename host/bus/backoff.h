// A wait that doubles after each failure, up to a limit, and starts over
// after a success: how the host spares a unit that stopped answering, a
// link that will not reopen and a broker that is down.
#pragma once

#include <algorithm>

namespace smd {

template <typename Duration>
class Backoff {
 public:
  // The limit is never below the first wait: a back-off only ever spares.
  Backoff(Duration first, Duration limit) : first_(first), limit_(std::max(limit, first)) {}

  // The wait before the next try: the first one after a success, then
  // twice the last, up to the limit.
  Duration Next() {
    wait_ = wait_ == Duration{} ? first_ : std::min(wait_ * 2, limit_);
    return wait_;
  }
  void Reset() { wait_ = Duration{}; }
  bool waiting() const { return wait_ != Duration{}; }
  Duration limit() const { return limit_; }

 private:
  Duration first_;
  Duration limit_;
  Duration wait_{};
};

}  // namespace smd
