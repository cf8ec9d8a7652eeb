// What an HTTP client sends, read without any server around it: a unit's
// data id in a path, a span of time in a query; the body of a command is
// read by host/device_calls/command_json.h, as MQTT's are.
// Each gives the value or nothing with `error` saying why in one line, for
// the client's 400 answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/device_calls/command_json.h"

namespace smd::web {

// A span of time with no `from` reaches this far back from its end.
inline constexpr std::int64_t kDefaultSpanSeconds = 3600;

// A data id as a path segment: decimal 1..4294967295.
std::optional<std::uint32_t> ParseDataId(const std::string& text);

struct TimeSpan {
  std::int64_t from = 0;  // epoch seconds, inclusive
  std::int64_t to = 0;
  std::string from_text;  // the same instants as the history writes them
  std::string to_text;
};

// `from` and `to` as given in a query (absent: null), each in a form
// EpochOfTimeText takes (host/system/time_text.h); `to` defaults to `now`,
// `from` to an hour before `to`. A span that ends before it starts is
// refused.
std::optional<TimeSpan> ParseTimeSpan(const std::string* from, const std::string* to,
                                      std::int64_t now, std::string& error);

}  // namespace smd::web
