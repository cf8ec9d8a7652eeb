// The opening side of the host tests' fake links: a link that starts open,
// can be unplugged (the connection gone until reopened) and can refuse a
// number of opens; each open is noted at the test clock's time since its
// start, so a test reads the reopening back-off off that list.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "jumping_clock.h"
#include "modbus/reopenable_link.h"

namespace smd {

class FakeReopenableLink : public ReopenableLink {
 public:
  explicit FakeReopenableLink(JumpingClock& clock) : clock_(clock) {}

  bool Open(std::string& error) override {
    open_attempts.push_back(clock_.Elapsed());
    if (refuse_opens > 0) {
      --refuse_opens;
      error = "No such file or directory";
      return false;
    }
    open_ = true;
    unplugged = false;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

  bool unplugged = false;
  int refuse_opens = 0;
  std::vector<WorkerClock::Duration> open_attempts;

 protected:
  // What a request meets on a link closed or unplugged; no error when it
  // goes out on the line.
  LinkError Unreachable() const {
    if (!open_) return {LinkErrorKind::kNotOpen, 0, "link is not open"};
    if (unplugged) return {LinkErrorKind::kConnectionGone, EIO, "Input/output error"};
    return {};
  }

 private:
  JumpingClock& clock_;
  bool open_ = true;
};

}  // namespace smd
