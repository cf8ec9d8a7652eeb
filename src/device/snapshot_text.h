// How single record values read in the real-time snapshot. Kept apart from
// the build so the forms can be checked against the unit's documentation
// without a round.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/ttime.h"
#include "snapshot_tables.h"

namespace ventorq {

inline const char* OnOffText(std::uint8_t value) {
  return value == 0 ? kOff : value == 1 ? kOn : kInvalid;
}

inline const char* EnumerationText(const Enumeration& enumeration, std::uint16_t value) {
  return value < enumeration.size ? enumeration.texts[value] : kInvalid;
}

// Tenths are divided in single precision, as the unit's displays do: 234
// shows as 23.3999996185302734375, not as the double nearest 23.4.
inline double Tenths(std::uint16_t raw) {
  const float quotient = static_cast<float>(raw) / 10.0f;
  return static_cast<double>(quotient);
}

// year-month-day hour:minute:second without padding: 2024-3-5 9:7:2.
inline std::string StampText(const TTime& stamp) {
  return std::to_string(stamp.year) + '-' + std::to_string(stamp.month) + '-' +
         std::to_string(stamp.day) + ' ' + std::to_string(stamp.hour) + ':' +
         std::to_string(stamp.minute) + ':' + std::to_string(stamp.second);
}

}  // namespace ventorq
