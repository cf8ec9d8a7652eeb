// Command-line options of the simulated unit (faults, line-rate pacing,
// alarms raised at start), shared by ventorq-sim and `smdhost --simulate`.
#pragma once

#include <cstdint>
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

// Makes an integer option take decimal digits only, up to `max`: CLI11
// alone reads "010" as eight and "0x10" as sixteen. Returns `option`.
CLI::Option* DecimalOnly(CLI::Option* option, std::uint64_t max);

// Checks a --baud option (smdhost's and ventorq-sim's): only a rate the
// serial driver sets up passes; the refusal lists them. Returns `option`.
CLI::Option* RequireSupportedBaud(CLI::Option* option);

// The same rates for a baud given elsewhere (a site file): whether `baud` is
// one, and the list of them, comma separated.
bool IsSupportedBaudRate(int baud);
std::string SupportedBaudRates();

}  // namespace sim
