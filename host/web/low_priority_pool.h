// The HTTP server's threads, run at a lower scheduling priority than the
// bus workers: when clients keep the processor busy, a bus worker that
// wakes for its next request still gets it at once, so serving never
// stretches a unit's round.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>

namespace smd::web {

// How much nicer than the rest of the process a serving thread is.
inline constexpr int kServingNiceness = 10;

class LowPriorityPool : public httplib::TaskQueue {
 public:
  explicit LowPriorityPool(std::size_t threads) : pool_(threads) {}

  void enqueue(std::function<void()> task) override;
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

}  // namespace smd::web
