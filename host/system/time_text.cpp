#include "host/system/time_text.h"

#include <time.h>

#include <charconv>
#include <cstdio>

#include "host/system/local_time.h"

namespace smd {

namespace {

// The calendar fields an ISO 8601 text names, and its offset from UTC.
struct TimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::optional<int> offset_seconds;  // none: local time
};

// Reads the text left to right; every reader fails once anything failed.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}

  bool ok() const { return ok_; }
  bool at_end() const { return at_ == text_.size(); }
  // The next character, or '\0' at the end.
  char peek() const { return at_end() ? '\0' : text_[at_]; }

  // Exactly `count` decimal digits, no greater than `max`.
  int Digits(std::size_t count, int max) {
    int value = 0;
    const char* begin = text_.data() + at_;
    if (!ok_ || text_.size() - at_ < count || !AllDigits(begin, count) ||
        std::from_chars(begin, begin + count, value).ec != std::errc() || value > max) {
      ok_ = false;
      return 0;
    }
    at_ += count;
    return value;
  }
  // One of `choices`; the one taken.
  char Take(const char* choices) {
    const char c = peek();
    for (const char* choice = choices; ok_ && *choice != '\0'; ++choice) {
      if (c == *choice) {
        ++at_;
        return c;
      }
    }
    ok_ = false;
    return '\0';
  }
  // Decimal digits, at least one.
  void SkipDigits() {
    const std::size_t start = at_;
    while (!at_end() && IsDigit(text_[at_])) ++at_;
    if (at_ == start) ok_ = false;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool AllDigits(const char* begin, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!IsDigit(begin[i])) return false;
    }
    return true;
  }

  const std::string& text_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Z, or +HH:MM, +HHMM, +HH (a blank for '+'), or -.
std::optional<int> ReadOffset(Cursor& in) {
  const char sign = in.Take("Zz+- ");
  if (sign == 'Z' || sign == 'z') return 0;
  const int hours = in.Digits(2, 23);
  int minutes = 0;
  if (in.peek() == ':') {
    in.Take(":");
    minutes = in.Digits(2, 59);
  } else if (!in.at_end()) {
    minutes = in.Digits(2, 59);
  }
  const int seconds = hours * 3600 + minutes * 60;
  return sign == '-' ? -seconds : seconds;
}

std::optional<TimeFields> ReadIsoFields(const std::string& text) {
  Cursor in(text);
  TimeFields f;
  f.year = in.Digits(4, 9999);
  in.Take("-");
  f.month = in.Digits(2, 12);
  in.Take("-");
  f.day = in.Digits(2, 31);
  // The history's own form, with a blank, always has its seconds.
  const bool iso = in.Take("Tt ") != ' ';
  f.hour = in.Digits(2, 23);
  in.Take(":");
  f.minute = in.Digits(2, 59);
  if (!iso || in.peek() == ':') {
    in.Take(":");
    f.second = in.Digits(2, 59);
    if (in.peek() == '.' || in.peek() == ',') {
      in.Take(".,");
      in.SkipDigits();
    }
  }
  if (in.ok() && !in.at_end()) f.offset_seconds = ReadOffset(in);
  if (!in.ok() || !in.at_end() || f.month == 0 || f.day == 0) return std::nullopt;
  return f;
}

std::optional<std::int64_t> EpochOfUtcFields(const TimeFields& f) {
  tm utc{};
  utc.tm_year = f.year - 1900;
  utc.tm_mon = f.month - 1;
  utc.tm_mday = f.day;
  utc.tm_hour = f.hour;
  utc.tm_min = f.minute;
  utc.tm_sec = f.second;
  tm normalised = utc;
  const time_t seconds = timegm(&normalised);
  // Past what time_t holds (year 2038 where it has 32 bits).
  if (seconds == static_cast<time_t>(-1)) return std::nullopt;
  // timegm carries 30 February into March: a day the calendar lacks shows
  // as a changed date.
  if (normalised.tm_mon != utc.tm_mon || normalised.tm_mday != utc.tm_mday) return std::nullopt;
  return static_cast<std::int64_t>(seconds) - *f.offset_seconds;
}

std::optional<std::int64_t> EpochOfFields(const TimeFields& f) {
  if (f.offset_seconds) return EpochOfUtcFields(f);
  // Local time is the history's own form, which knows the zone's rules.
  char local[80];
  std::snprintf(local, sizeof local, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day,
                f.hour, f.minute, f.second);
  return EpochOfLocalText(local);
}

std::optional<std::int64_t> EpochSeconds(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> EpochOfTimeText(const std::string& text) {
  std::optional<std::int64_t> epoch = EpochSeconds(text);
  if (!epoch) {
    const std::optional<TimeFields> fields = ReadIsoFields(text);
    if (fields) epoch = EpochOfFields(*fields);
  }
  if (!epoch || *epoch < 0 || *epoch > kLatestEpoch) return std::nullopt;
  return epoch;
}

}  // namespace smd
