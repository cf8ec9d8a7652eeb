// The ranges a unit's link and schedule settings are checked against, the
// same on the command line and in a site file.
#pragma once

namespace smd {

inline constexpr int kMinSlave = 1;     // 0 is the RTU broadcast address: nothing answers it
inline constexpr int kMaxSlave = 247;   // the highest RTU slave address
inline constexpr int kMaxUnitId = 255;  // a TCP unit identifier is one byte
inline constexpr double kMaxIntervalSeconds = 24 * 3600;
inline constexpr int kMaxTimeoutMs = 60000;

}  // namespace smd
