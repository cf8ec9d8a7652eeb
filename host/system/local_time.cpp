#include "host/system/local_time.h"

#include <time.h>

#include <array>
#include <mutex>
#include <utility>

namespace smd {

namespace {

constexpr char kTextFormat[] = "%Y-%m-%d %H:%M:%S";
constexpr std::size_t kTextLength = 19;  // "YYYY-MM-DD HH:MM:SS"
// Where the text has its separators; digits everywhere else.
constexpr std::array<std::pair<std::size_t, char>, 5> kSeparators{
    {{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}}};

bool HasTextShape(const std::string& text) {
  if (text.size() != kTextLength) return false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (next < kSeparators.size() && kSeparators[next].first == i) {
      if (text[i] != kSeparators[next++].second) return false;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

WallTime WallNow() {
  WallTime now;
  now.epoch = static_cast<std::int64_t>(time(nullptr));
  now.text = LocalTimeText(now.epoch);
  return now;
}

void ReadLocalZone() { tzset(); }

std::string LocalTimeText(std::int64_t epoch) {
  if (epoch < 0 || epoch > kLatestEpoch) return {};
  const time_t seconds = static_cast<time_t>(epoch);
  tm local{};
  char text[kTextLength + 1] = {};
  if (localtime_r(&seconds, &local) == nullptr ||
      strftime(text, sizeof text, kTextFormat, &local) != kTextLength) {
    return {};
  }
  return text;
}

std::optional<std::int64_t> EpochOfLocalText(const std::string& text) {
  if (!HasTextShape(text)) return std::nullopt;
  tm local{};
  const char* end = strptime(text.c_str(), kTextFormat, &local);
  if (end == nullptr || *end != '\0') return std::nullopt;
  local.tm_isdst = -1;  // whichever the zone has on that day
  tm normalised = local;
  time_t seconds = -1;
  {
    // mktime reads the zone again at each call, freeing and copying its
    // name under a lock of the C library's own, which the thread sanitizer
    // cannot see: one caller at a time in this program says it.
    static std::mutex zone;
    std::lock_guard<std::mutex> lock(zone);
    seconds = mktime(&normalised);
  }
  // Before 1970 (where mktime's -1 also lies) is no time of this host's.
  if (seconds < 0) return std::nullopt;
  // mktime carries 30 February into March: a day the calendar lacks shows
  // as a changed date.
  if (normalised.tm_year != local.tm_year || normalised.tm_mon != local.tm_mon ||
      normalised.tm_mday != local.tm_mday) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

}  // namespace smd
