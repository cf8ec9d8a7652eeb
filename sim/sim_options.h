// Command-line options of the simulated unit (faults, line-rate pacing,
// alarms raised at start), shared by ventorq-sim and `smdhost --simulate`,
// and the decimal check both programs' own options use: smdhost takes the
// simulated unit from sim/, never the other way.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "line_options.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace sim {

struct SimOptions {
  FaultOptions faults;
  std::vector<int> alarms;  // alarm coils raised at start
};

void AddSimulationOptions(CLI::App& app, SimOptions& options);

// Makes an integer option take decimal digits only, up to `max`, as a
// person means a number: CLI11 alone reads integers in base 0, "010" as
// eight, "0x10" as sixteen, "-1" as the largest count, and saturates past
// 64 bits. The digits go on without leading zeros, so that CLI11 reads
// them as written; the option's own range check follows. ventorq-sim's and
// smdhost's options both use it. Returns `option`.
CLI::Option* DecimalOnly(CLI::Option* option, std::uint64_t max);
// The same, up to the largest value of the option's type.
template <typename Integer>
CLI::Option* DecimalOnly(CLI::Option* option) {
  return DecimalOnly(option, std::numeric_limits<Integer>::max());
}

}  // namespace sim
