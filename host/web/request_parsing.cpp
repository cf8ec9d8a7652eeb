#include "request_parsing.h"

#include <algorithm>
#include <charconv>

#include "host/system/local_time.h"

namespace smd::web {

namespace {

// Decimal digits only, no sign or blank, up to `max`.
std::optional<std::uint64_t> Digits(const std::string& text, std::uint64_t max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseInstant(const std::string& text) {
  if (const auto epoch = Digits(text, static_cast<std::uint64_t>(kLatestEpoch))) {
    return static_cast<std::int64_t>(*epoch);
  }
  return EpochOfLocalText(text);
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
  span.to = std::clamp<std::int64_t>(now, 0, kLatestEpoch);
  if (to != nullptr) {
    const auto instant = ParseInstant(*to);
    if (!instant) {
      error = "\"to\" is neither epoch seconds nor a local time YYYY-MM-DD HH:MM:SS";
      return std::nullopt;
    }
    span.to = *instant;
  }
  span.from = std::max<std::int64_t>(0, span.to - kDefaultSpanSeconds);
  if (from != nullptr) {
    const auto instant = ParseInstant(*from);
    if (!instant) {
      error = "\"from\" is neither epoch seconds nor a local time YYYY-MM-DD HH:MM:SS";
      return std::nullopt;
    }
    span.from = *instant;
  }
  if (span.from > span.to) {
    error = "\"from\" is later than \"to\"";
    return std::nullopt;
  }
  span.from_text = LocalTimeText(span.from);
  span.to_text = LocalTimeText(span.to);
  return span;
}

}  // namespace smd::web
