/*
 * Turns text from a request into checked values: a unit's data id, or a span of time whose missing
 * ends are filled in from the current time.
 */
#include "request_parsing.h"

#include <algorithm>
#include <charconv>

#include "host/system/local_time.h"
#include "host/system/time_text.h"

namespace smd::web {

namespace {

// Decimal digits only, no sign or blank, up to `max`.
std::optional<std::uint64_t> Digits(const std::string& text, std::uint64_t max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Too large for 64 bits fails in from_chars; 4294967296 fits there but exceeds a data id's
  // `max`. Leading zeros pass: 007 is 7.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// The instant a query parameter names; false with `error` naming the
// parameter and the forms it takes.
bool ParseInstant(const char* name, const std::string& text, std::int64_t& epoch,
                  std::string& error) {
  const std::optional<std::int64_t> instant = EpochOfTimeText(text);
  if (!instant) {
    error = std::string("\"") + name + "\" is no time: give " + kTimeForms;
    return false;
  }
  epoch = *instant;
  return true;
}

}  // namespace

std::optional<std::uint32_t> ParseDataId(const std::string& text) {
  const auto id = Digits(text, UINT32_MAX);
  if (!id || *id == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

std::optional<TimeSpan> ParseTimeSpan(const std::string* from, const std::string* to,
                                      std::int64_t now, std::string& error) {
  TimeSpan span;
  // The end is settled first because the default start is reckoned from it: an end of 10000 gives
  // 6400, and an end of 1000 gives 0, not a negative time.
  span.to = std::clamp<std::int64_t>(now, 0, kLatestEpoch);
  if (to != nullptr && !ParseInstant("to", *to, span.to, error)) return std::nullopt;
  span.from = std::max<std::int64_t>(0, span.to - kDefaultSpanSeconds);
  if (from != nullptr && !ParseInstant("from", *from, span.from, error)) return std::nullopt;
  // Equal ends are accepted, as a span of one instant.
  if (span.from > span.to) {
    error = "\"from\" is later than \"to\"";
    return std::nullopt;
  }
  // Written from the final numbers, so defaulted ends get their texts too.
  span.from_text = LocalTimeText(span.from);
  span.to_text = LocalTimeText(span.to);
  return span;
}

}  // namespace smd::web
