// Which fault, if any, the simulated unit injects into its answer to the
// next request: one draw per request from a generator seeded by the fault
// options, so a run with the same seed and the same requests repeats itself.
#pragma once

#include <random>

#include "line_options.h"

namespace sim {

enum class Fault {
  kNone,
  kNoAnswer,   // the request is dropped as if it never arrived: no write, no answer
  kBadCrc,     // the request is carried out, its answer corrupted on the way back
  kException,  // slave device failure; nothing is written
  kWrongEcho,  // a write is carried out, its echo carries another value
};

class FaultPlan {
 public:
  explicit FaultPlan(const FaultOptions& options);

  // The kinds share one draw in the order of the enumeration, each taking its
  // probability's share; a wrong echo drawn for a read is no fault, as a read
  // has no echo to get wrong.
  Fault Next(bool is_write);

 private:
  FaultOptions options_;
  std::mt19937 generator_;
};

}  // namespace sim
