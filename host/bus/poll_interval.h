// A unit's interval as people write it, in the site file and with
// --interval: seconds from one round's start to the next; 0: back to back.
// The site model carries it so; the worker counts it on its clock.
#pragma once

#include <chrono>

#include "host/bus/worker_clock.h"

namespace smd {

inline constexpr double kDefaultIntervalSeconds = 1;

// Seconds as written, on the worker's clock.
constexpr WorkerClock::Duration WorkerSeconds(double seconds) {
  return std::chrono::duration_cast<WorkerClock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace smd
