// The ranges a unit's link and schedule settings are checked against, the
// same on the command line and in a site file.
#pragma once

#include "modbus/protocol.h"  // the slave addresses and unit identifiers

namespace smd {

inline constexpr double kMaxIntervalSeconds = 24 * 3600;
inline constexpr int kMaxTimeoutMs = 60000;

}  // namespace smd
