// What an HTTP client sends, read without any server around it: a unit's
// data id in a path, the body of a command, a span of time in a query.
// Each gives the value or nothing with `error` saying why in one line, for
// the client's 400 answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_command.h"

namespace smd::web {

// The largest command body taken (413 beyond it): a set point in JSON
// text, or the most words one Modbus write carries, with room to spare.
inline constexpr std::size_t kMaxCommandBody = 4096;
// Registers one Modbus "write multiple registers" request carries.
inline constexpr std::size_t kMaxCommandWords = 123;
// A span of time with no `from` reaches this far back from its end.
inline constexpr std::int64_t kDefaultSpanSeconds = 3600;

// A data id as a path segment: decimal 1..4294967295.
std::optional<std::uint32_t> ParseDataId(const std::string& text);

// {"code": N} with at most one of "words": [W, ...] (0..65535 each, 1 to
// 123 of them, in this host's byte order as --command takes them) and
// "text": "...", and no other member. Only the `allowed` codes are taken:
// what the unit's type offers clients. The command's source reads as
// --command would write it ("106:words:22").
std::optional<HostCommand> ParseCommandBody(const std::string& body,
                                            const std::vector<int>& allowed, std::string& error);

struct TimeSpan {
  std::int64_t from = 0;  // epoch seconds, inclusive
  std::int64_t to = 0;
  std::string from_text;  // the same instants as the history writes them
  std::string to_text;
};

// `from` and `to` as given in a query (absent: null), each epoch seconds or
// local "YYYY-MM-DD HH:MM:SS"; `to` defaults to `now`, `from` to an hour
// before `to`. A span that ends before it starts is refused.
std::optional<TimeSpan> ParseTimeSpan(const std::string* from, const std::string* to,
                                      std::int64_t now, std::string& error);

}  // namespace smd::web
