// The rules at work: which active alarm is told to whom and when. Pure
// logic, driven by the notifier with the time (seconds since the epoch)
// each call happens at, so that tests set the clock.
//
// A raise is told once it has lasted the rule's delay (one that clears
// before sends nothing), at level 1 to the first level's channels; each
// further level is told afterMinutes after that first message, unless
// someone acknowledged the alarm. Until then the raise is told again every
// repeatMinutes to the channels told so far. The clear goes to every
// channel told of the raise, acknowledged or not.
//
// What was told survives a restart (State/Restore): an alarm still active
// when the host comes back is not told again as new, and one that cleared
// while the host was away is told cleared once its unit is read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/notify/notify_message.h"
#include "host/notify/notify_settings.h"
#include "sdk/json.h"

namespace smd {

// Whether `rule` takes `alarm`.
bool RuleTakes(const AlarmSelection& selection, const AlarmFacts& alarm);

class NotifyRules {
 public:
  explicit NotifyRules(std::vector<NotifyRule> rules);

  // The board says so. `now`: seconds since the epoch.
  void Raised(const AlarmFacts& alarm, std::int64_t now);
  void Cleared(std::uint32_t data_id, const std::string& point);
  // Someone acknowledged it: no further level, no repeat.
  void Acknowledged(std::uint32_t data_id, const std::string& point);
  // The unit was read anew after a restart: alarms restored from before it
  // that `active` no longer holds cleared while the host was away.
  void UnitRead(std::uint32_t data_id, const std::set<std::string>& active);
  // The unit's alarms as the board shows them, after happenings were
  // missed: every alarm followed that `active` lacks cleared.
  void Resync(std::uint32_t data_id, const std::set<std::string>& active);

  // What is due at `now`: the clears noted since the last call, raises
  // whose delay passed, levels and repeats that came round. `time_text`:
  // `now` in local time, the messages' time.
  std::vector<NotifyMessage> Due(std::int64_t now, const std::string& time_text);

  // Whether a raise or clear is waiting for a later Due().
  bool tracking() const { return !tracked_.empty() || !clearing_.empty(); }
  // The alarms it follows and what they were told, for Restore.
  Json::Value State() const;
  // Alarms restored are taken as told and awaiting their unit's next read.
  void Restore(const Json::Value& state);

 private:
  struct Tracked {
    AlarmFacts alarm;
    std::int64_t raised_at = 0;
    bool told = false;  // the raise's first level was sent
    std::int64_t first_told = 0;
    std::int64_t last_told = 0;
    std::size_t levels_told = 0;
    int repeats = 0;
    std::vector<std::string> channels;  // told of the raise, in the order told
    bool acknowledged = false;
    bool restored = false;  // from before a restart, not yet seen again
  };
  using Key = std::pair<std::size_t, std::string>;  // rule index, "DATAID/POINT"

  void ClearAbsent(std::uint32_t data_id, const std::set<std::string>& active, bool restored_only);
  void TellLevel(const NotifyRule& rule, Tracked& tracked, std::int64_t now,
                 const std::string& time_text, std::vector<NotifyMessage>& out);
  void TellAgain(Tracked& tracked, std::int64_t now, const std::string& time_text,
                 std::vector<NotifyMessage>& out);
  void TellCleared(const Tracked& tracked, const std::string& time_text,
                   std::vector<NotifyMessage>& out);

  static Json::Value TrackedJson(std::size_t rule, const Tracked& tracked);

  const std::vector<NotifyRule> rules_;
  std::map<Key, Tracked> tracked_;
  std::vector<Tracked> clearing_;  // told of, cleared since the last Due()
};

// "DATAID/POINT": an alarm's name in the rules' state.
std::string AlarmKey(std::uint32_t data_id, const std::string& point);

}  // namespace smd
