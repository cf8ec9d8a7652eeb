// The host's 7-byte time stamp and its conversion from a local ptime.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "smd_api.h"

#pragma pack(push, 1)
// Local date and time to the second, as records carry it: year little-endian
// 16 bits, then month, day, hour, minute, second one byte each.
struct TTime {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(TTime) == 7, "a time stamp is 7 bytes on the wire");

// All fields zero for not-a-date-time or any other special value.
SMD_API TTime get_ttime(boost::posix_time::ptime time);
