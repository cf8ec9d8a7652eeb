// How single record values read in the real-time snapshot. Kept apart from
// the build so the forms can be checked against the unit's documentation
// without a round.
#pragma once

#include <cstddef>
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

// Room for the longest stamp: 65535-255-255 255:255:255.
inline constexpr std::size_t kStampTextCapacity = 25;

// year-month-day hour:minute:second without padding: 2024-3-5 9:7:2.
// Written into `text`, no terminating zero; returns the length. The
// snapshot rebuild uses this form to compare with the stamp it shows
// without building a string.
inline std::size_t WriteStampText(const TTime& stamp, char (&text)[kStampTextCapacity]) {
  const unsigned int fields[] = {stamp.year, stamp.month,  stamp.day,
                                 stamp.hour, stamp.minute, stamp.second};
  const char separators[] = {'-', '-', ' ', ':', ':'};
  std::size_t length = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) text[length++] = separators[i - 1];
    char digits[5];
    std::size_t count = 0;
    unsigned int value = fields[i];
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) text[length++] = digits[--count];
  }
  return length;
}

inline std::string StampText(const TTime& stamp) {
  char text[kStampTextCapacity];
  return std::string(text, WriteStampText(stamp, text));
}

}  // namespace ventorq
