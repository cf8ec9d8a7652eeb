/*
 * Compares two sets of notification settings by value through one Same overload per nested type,
 * with every list matched by position, so the same rules in another order count as different
 * settings.
 */
#include "host/notify/notify_settings.h"

#include <algorithm>
#include <tuple>

namespace smd {

namespace {

// Each field has to be named on both sides in the same order; one left out would let settings that
// differ only there compare equal.
bool Same(const NotifyChannel& a, const NotifyChannel& b) {
  return std::tie(a.name, a.kind, a.url, a.secret_file, a.from, a.to, a.user_file, a.password_file,
                  a.ca_file, a.timeout) == std::tie(b.name, b.kind, b.url, b.secret_file, b.from,
                                                    b.to, b.user_file, b.password_file, b.ca_file,
                                                    b.timeout);
}

bool Same(const NotifyLevel& a, const NotifyLevel& b) {
  return a.after_minutes == b.after_minutes && a.channels == b.channels;
}

bool Same(const NotifyRule& a, const NotifyRule& b) {
  const AlarmSelection& x = a.alarms;
  const AlarmSelection& y = b.alarms;
  // The level counts are compared before std::equal, which walks b.levels for as long as a.levels
  // lasts and would read past a shorter one.
  return std::tie(x.all, x.groups, x.units, x.points, x.communication, a.delay_seconds,
                  a.repeat_minutes) == std::tie(y.all, y.groups, y.units, y.points, y.communication,
                                                b.delay_seconds, b.repeat_minutes) &&
         a.levels.size() == b.levels.size() &&
         std::equal(a.levels.begin(), a.levels.end(), b.levels.begin(),
                    [](const NotifyLevel& l, const NotifyLevel& r) { return Same(l, r); });
}

template <typename T>
bool SameLists(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](const T& l, const T& r) { return Same(l, r); });
}

}  // namespace

bool operator==(const NotifySettings& a, const NotifySettings& b) {
  return a.queue_folder == b.queue_folder && SameLists(a.channels, b.channels) &&
         SameLists(a.rules, b.rules);
}

}  // namespace smd
