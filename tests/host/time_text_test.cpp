// The times a client may give: epoch seconds and the history's local text,
// as always, and ISO 8601 as clients and people write it (a dashboard's
// toISOString, a date pasted from a log); anything else names no instant.
#include "host/system/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/system/local_time.h"

namespace smd {
namespace {

// 2026-12-16T23:45:00Z
constexpr std::int64_t kUtc = 1797464700;

TEST(TimeTextTest, EachFormNamesItsInstant) {
  const std::int64_t local = EpochOfLocalText("2026-12-16 23:45:00").value();
  const struct {
    const char* text;
    std::int64_t want;
  } kCases[] = {
      {"1797464700", kUtc},
      {"0", 0},
      {"2026-12-16 23:45:00", local},
      {"2026-12-16T23:45:00", local},
      {"2026-12-16t23:45:00", local},
      {"2026-12-16T23:45", local},
      {"2026-12-16T23:45:00.999", local},
      {"2026-12-16T23:45:00Z", kUtc},
      {"2026-12-16T23:45:00z", kUtc},
      {"2026-12-16T23:45:00.000Z", kUtc},
      {"2026-12-16T23:45:00,5Z", kUtc},
      {"2026-12-16T23:45Z", kUtc},
      {"2026-12-16 23:45:00Z", kUtc},
      {"2026-12-16T23:45:00+01:00", kUtc - 3600},
      {"2026-12-16T23:45:00+0100", kUtc - 3600},
      {"2026-12-16T23:45:00+01", kUtc - 3600},
      {"2026-12-16T23:45:00-05:30", kUtc + 5 * 3600 + 30 * 60},
      {"2026-12-16T23:45:00+00:00", kUtc},
      {"2026-12-16T23:45:00-00:00", kUtc},
      // A query string's '+' decoded as a blank.
      {"2026-12-16T23:45:00 01:00", kUtc - 3600},
      {"2026-12-17T00:45:00+01:00", kUtc},  // the offset carries back a day
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1970-01-01T01:00:00+01:00", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EpochOfTimeText(c.text), std::optional<std::int64_t>(c.want));
  }
}

TEST(TimeTextTest, WhatNamesNoInstantIsRefused) {
  for (const char* text : {
           "",
           "yesterday",
           "-5",
           "1e3",
           " 100",
           "100 ",
           "99999999999999999999",
           "2026-02-30 00:00:00",        // no such day
           "2026-02-30T00:00:00Z",       //   nor in UTC
           "2025-02-29T00:00:00Z",       // no leap year
           "2026-12-16 24:00:00",        // no such hour
           "2026-12-16T23:60:00",        // no such minute
           "2026-12-16T23:45:60Z",       // leap seconds are not taken
           "2026-13-01T00:00:00",        // no such month
           "2026-12-00T00:00:00",        // no such day
           "2026-12-16 23:45",           // the blank form has its seconds
           "2026-12-16",                 // a day is no instant
           "2026-12-16T23",              //   nor an hour
           "26-12-16T23:45:00",          // a two-digit year
           "2026-12-16T23:45:00.",       // a fraction of no digits
           "2026-12-16T23:45:00+1:00",   // an offset of one digit
           "2026-12-16T23:45:00+01:",    //   or half an offset
           "2026-12-16T23:45:00+24:00",  //   or a day
           "2026-12-16T23:45:00+01:00 ",
           "2026-12-16T23:45:00ZZ",
           "2026-12-16T23:45:00 UTC",
           "2026-12-16X23:45:00",
           "2026/12/16T23:45:00",
           "２０２６-12-16T23:45:00",
           "1969-12-31T23:59:59Z",  // before 1970
           "1970-01-01T00:30:00+01:00",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EpochOfTimeText(text), std::nullopt);
  }
}

}  // namespace
}  // namespace smd
