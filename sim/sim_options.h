// Command-line options of the simulated unit (faults, line-rate pacing,
// alarms raised at start), shared by ventorq-sim and `smdhost --simulate`.
#pragma once

#include <vector>

#include "line_options.h"

namespace CLI {
class App;
}

namespace sim {

struct SimOptions {
  FaultOptions faults;
  std::vector<int> alarms;  // alarm coils raised at start
};

void AddSimulationOptions(CLI::App& app, SimOptions& options);

}  // namespace sim
