// An instant as people and clients write it in a request: epoch seconds,
// the history's local "YYYY-MM-DD HH:MM:SS", or ISO 8601.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace smd {

// The forms EpochOfTimeText takes, for a message that refuses another.
inline constexpr char kTimeForms[] =
    "epoch seconds, a local time YYYY-MM-DD HH:MM:SS, or ISO 8601 YYYY-MM-DDTHH:MM:SS "
    "(local; or UTC with Z, or with an offset such as +01:00)";

// The instant `text` names (0..kLatestEpoch), in one of these forms:
//   1797464700                   seconds since 1970
//   2026-12-16 23:45:00          local time, as the history writes it
//   2026-12-16T23:45:00          ISO 8601 without an offset: local time
//   2026-12-16T23:45:00Z         UTC
//   2026-12-16T23:45:00+01:00    with an offset (also +0100 and +01)
// With a T, the seconds may be left out (23:45); any seconds may carry a
// fraction (23:45:00.250, dropped). An offset or Z may follow the blank
// form too. A blank before an offset's digits is taken as
// '+': a query string's '+' arrives decoded as a blank. Nothing for any
// other text, or a day or time the calendar lacks (2026-02-30, 24:00).
std::optional<std::int64_t> EpochOfTimeText(const std::string& text);

}  // namespace smd
