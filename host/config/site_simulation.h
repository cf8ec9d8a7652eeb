// A site bus's "simulate" member: the simulated unit that answers on a
// pseudo-terminal in this process, at one or more slave addresses, each
// with its own faults and raised alarms.
//
//   "simulate": { "slaves": [1, {"slave": 3, "alarms": [19], "faults": {"noAnswer": 1}}],
//                 "faults": {"noAnswer": 0, "badCrc": 0, "exception": 0,
//                            "wrongEcho": 0, "delayMs": 0},
//                 "alarms": [], "lineRate": true, "seed": 7 }
//
// The bus-level "faults" and "alarms" apply to every slave; a slave's own
// "faults" members replace the bus's one by one, its "alarms" replace the
// bus's list. Without "slaves" the simulated unit answers at every address
// the bus's units poll.
#pragma once

#include <string>
#include <vector>

#include "host/config/site_model.h"
#include "host/input/json_members.h"

namespace smd {

// Fills bus.simulated, bus.line_rate and bus.seed from `value`, found at
// `where`; `unit_slaves` are the addresses of the bus's units.
void ReadSimulation(const Json::Value& value, const std::string& where,
                    const std::vector<int>& unit_slaves, SiteBus& bus, FaultLines& faults);

}  // namespace smd
