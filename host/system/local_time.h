// Wall-clock instants as the history writes them: local time as text,
// "YYYY-MM-DD HH:MM:SS", beside seconds since 1970 for clients that
// compute with them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace smd {

struct WallTime {
  std::string text;        // local, "YYYY-MM-DD HH:MM:SS"
  std::int64_t epoch = 0;  // seconds since 1970-01-01 00:00:00 UTC
};

// The latest instant taken: the end of year 9999, as far as the text's
// four-digit year reaches, or of 2038 where time_t has 32 bits (armhf).
inline constexpr std::int64_t kLatestEpoch =
    std::min<std::int64_t>(253402300799, std::numeric_limits<std::time_t>::max());

WallTime WallNow();
// The local text of `epoch` (0..kLatestEpoch).
std::string LocalTimeText(std::int64_t epoch);

// Reads the local zone once: called before any thread starts, so that
// the threads' later local times only read what it set up.
void ReadLocalZone();
// The instant a local "YYYY-MM-DD HH:MM:SS" names; nothing when the text
// has another shape or names no day or time of the calendar (2026-02-30).
std::optional<std::int64_t> EpochOfLocalText(const std::string& text);

}  // namespace smd
