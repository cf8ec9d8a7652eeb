// Command-line options of the simulated unit (faults, line-rate pacing,
// alarms raised at start), shared by ventorq-sim and `smdhost --simulate`.
#pragma once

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

// Checks a --baud option (smdhost's and ventorq-sim's): only a rate the
// serial driver sets up passes; the refusal lists them. Returns `option`.
CLI::Option* RequireSupportedBaud(CLI::Option* option);

// The same rates for a baud given elsewhere (a site file): whether `baud` is
// one, and the list of them, comma separated.
bool IsSupportedBaudRate(int baud);
std::string SupportedBaudRates();

}  // namespace sim
