/*
 * Decides which messages are due, with the time handed in by the caller. Each rule that takes an
 * alarm tracks it separately in tracked_, under the rule's index and the alarm's key. Raised,
 * Cleared and Acknowledged just update that record; Due turns the records into messages, level by
 * level, with repeats and clears. Told alarms that have cleared wait in clearing_ until the next
 * Due. State and Restore carry told alarms over a restart, and UnitRead then settles whether they
 * are still active. Nothing here locks, so one thread must make the calls.
 */
#include "host/notify/notify_rules.h"

#include <algorithm>
#include <cmath>

namespace smd {

namespace {

template <typename T>
bool Holds(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Rounds up, so nothing is due early: 1.2 s counts as 2.
std::int64_t Seconds(double seconds) { return static_cast<std::int64_t>(std::ceil(seconds)); }

// Seconds after the first message that level `index` is due.
std::int64_t LevelAfter(const NotifyRule& rule, std::size_t index) {
  return Seconds(rule.levels[index].after_minutes * 60);
}

// The same for a resend of the same message, different for any other.
std::string MessageKey(const AlarmFacts& alarm, std::int64_t raised_at, const std::string& what,
                       const std::string& channel) {
  // For example 7/P12@1000:raised:ops. The raising time separates two raisings of one alarm; the
  // word in the middle separates raise, clear and each numbered repeat.
  return AlarmKey(alarm.data_id, alarm.point) + "@" + std::to_string(raised_at) + ":" + what + ":" +
         channel;
}

}  // namespace

// The slash keeps unit 1 with point 23 apart from unit 12 with point 3.
std::string AlarmKey(std::uint32_t data_id, const std::string& point) {
  return std::to_string(data_id) + "/" + point;
}

bool RuleTakes(const AlarmSelection& selection, const AlarmFacts& alarm) {
  // Lost communication is matched by its own switch or by all; naming the unit or the point in a
  // rule does not select it.
  if (alarm.communication) return selection.all || selection.communication;
  if (selection.all) return true;
  return (!alarm.group.empty() && Holds(selection.groups, alarm.group)) ||
         Holds(selection.units, alarm.data_id) || Holds(selection.points, alarm.point);
}

NotifyRules::NotifyRules(std::vector<NotifyRule> rules) : rules_(std::move(rules)) {}

void NotifyRules::Raised(const AlarmFacts& alarm, std::int64_t now) {
  for (std::size_t index = 0; index < rules_.size(); ++index) {
    if (!RuleTakes(rules_[index].alarms, alarm)) continue;
    const Key key{index, AlarmKey(alarm.data_id, alarm.point)};
    auto found = tracked_.find(key);
    // A raise seen twice keeps its first facts and raised_at, so its delay does not start over.
    if (found != tracked_.end()) {
      // Raised again after a restart: it goes on where it was.
      found->second.restored = false;
      continue;
    }
    Tracked tracked;
    tracked.alarm = alarm;
    tracked.raised_at = now;
    tracked_[key] = std::move(tracked);
  }
}

void NotifyRules::Cleared(std::uint32_t data_id, const std::string& point) {
  const std::string name = AlarmKey(data_id, point);
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    if (it->first.second != name) {
      ++it;
    } else if (!it->second.told) {
      it = tracked_.erase(it);  // cleared within its delay: nothing to say
    } else {
      // The record moves on with the channels it was told to, so Due can tell just those. Its key
      // is free at once, and a new raise starts a new record.
      clearing_.push_back(std::move(it->second));
      it = tracked_.erase(it);
    }
  }
}

// Ends further levels and repeats for the alarm in all rules that track it. The clear is still
// told if the raise was.
void NotifyRules::Acknowledged(std::uint32_t data_id, const std::string& point) {
  const std::string name = AlarmKey(data_id, point);
  for (auto& [key, tracked] : tracked_) {
    if (key.second == name) tracked.acknowledged = true;
  }
}

// Looks at restored alarms alone; those raised since the start are left to their own events.
void NotifyRules::UnitRead(std::uint32_t data_id, const std::set<std::string>& active) {
  ClearAbsent(data_id, active, true);
}

void NotifyRules::Resync(std::uint32_t data_id, const std::set<std::string>& active) {
  ClearAbsent(data_id, active, false);
}

void NotifyRules::ClearAbsent(std::uint32_t data_id, const std::set<std::string>& active,
                              bool restored_only) {
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    Tracked& tracked = it->second;
    if ((restored_only && !tracked.restored) || tracked.alarm.data_id != data_id) {
      ++it;
      continue;
    }
    // The unit has now been read, so a restored alarm that is still active becomes an ordinary
    // one.
    tracked.restored = false;
    if (active.count(tracked.alarm.point) != 0) {
      ++it;
    } else if (!tracked.told) {
      it = tracked_.erase(it);
    } else {
      clearing_.push_back(std::move(tracked));
      it = tracked_.erase(it);
    }
  }
}

std::vector<NotifyMessage> NotifyRules::Due(std::int64_t now, const std::string& time_text) {
  std::vector<NotifyMessage> out;
  // Clears go out before raises, so an alarm that cleared and came back between two calls is
  // reported in that order.
  for (const Tracked& tracked : clearing_) TellCleared(tracked, time_text, out);
  clearing_.clear();
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    Tracked& tracked = it->second;
    const NotifyRule& rule = rules_[it->first.first];
    if (!tracked.told) {
      // Someone acknowledged it within the delay: they are on it already.
      const std::int64_t due = tracked.raised_at + Seconds(rule.delay_seconds);
      // An alarm acknowledged before it was told stays tracked until it clears; dropping it would
      // let the next Raised start it afresh.
      if (tracked.acknowledged || now < due) {
        ++it;
        continue;
      }
      // Levels count from when it was due, so a host that looked late
      // sends what it owes.
      tracked.told = true;
      tracked.first_told = due;
      // The first level goes out now whatever its after_minutes says. The rule must have at least
      // one level, as TellLevel reads levels[0].
      TellLevel(rule, tracked, now, time_text, out);
    }
    // A loop, because several levels may be owed. First told at 1030 with level two after 10
    // minutes, that level is due at 1630; a first look at 2000 tells both.
    while (!tracked.acknowledged && tracked.levels_told < rule.levels.size() &&
           now >= tracked.first_told + LevelAfter(rule, tracked.levels_told)) {
      TellLevel(rule, tracked, now, time_text, out);
    }
    // Counted from last_told, which TellLevel also sets, so a new level puts the repeat off. With
    // 15 minutes it comes 900 s later, and once per call however late the call is.
    if (!tracked.acknowledged && rule.repeat_minutes > 0 &&
        now >= tracked.last_told + Seconds(rule.repeat_minutes * 60)) {
      TellAgain(tracked, now, time_text, out);
    }
    ++it;
  }
  return out;
}

void NotifyRules::TellLevel(const NotifyRule& rule, Tracked& tracked, std::int64_t now,
                            const std::string& time_text, std::vector<NotifyMessage>& out) {
  // Counted even when all of the level's channels were told before, or the loop in Due would not
  // end.
  const std::size_t index = tracked.levels_told++;
  tracked.last_told = now;
  const int level = static_cast<int>(index) + 1;
  for (const std::string& channel : rule.levels[index].channels) {
    // A channel of an earlier level is not told the same raise twice.
    if (Holds(tracked.channels, channel)) continue;
    tracked.channels.push_back(channel);
    NotifyMessage message;
    message.channel = channel;
    message.level = level;
    message.alarm = tracked.alarm;
    message.time = time_text;
    message.key = MessageKey(tracked.alarm, tracked.raised_at, "raised", channel);
    out.push_back(std::move(message));
  }
}

void NotifyRules::TellAgain(Tracked& tracked, std::int64_t now, const std::string& time_text,
                            std::vector<NotifyMessage>& out) {
  tracked.last_told = now;
  // The counter goes into the key (repeat1, repeat2), so a receiver does not drop a later repeat
  // as a duplicate of an earlier one.
  ++tracked.repeats;
  for (const std::string& channel : tracked.channels) {
    NotifyMessage message;
    message.channel = channel;
    message.level = static_cast<int>(tracked.levels_told);
    message.repeat = true;
    message.alarm = tracked.alarm;
    message.time = time_text;
    message.key = MessageKey(tracked.alarm, tracked.raised_at,
                             "repeat" + std::to_string(tracked.repeats), channel);
    out.push_back(std::move(message));
  }
}

// Uses the channels that got the raise: nobody hears of a clear without having heard of the alarm.
void NotifyRules::TellCleared(const Tracked& tracked, const std::string& time_text,
                              std::vector<NotifyMessage>& out) {
  for (const std::string& channel : tracked.channels) {
    NotifyMessage message;
    message.channel = channel;
    message.event = NotifyMessage::Event::kCleared;
    message.level = static_cast<int>(tracked.levels_told);
    message.alarm = tracked.alarm;
    message.time = time_text;
    message.key = MessageKey(tracked.alarm, tracked.raised_at, "cleared", channel);
    out.push_back(std::move(message));
  }
}

// Leaves clearing_ out, so Due has to run first and turn those records into messages, as QueueDue
// does.
Json::Value NotifyRules::State() const {
  Json::Value state(Json::arrayValue);
  for (const auto& [key, tracked] : tracked_) {
    // Not yet told: after a restart its raise is seen anew, with its delay.
    if (!tracked.told) continue;
    state.append(TrackedJson(key.first, tracked));
  }
  return state;
}

Json::Value NotifyRules::TrackedJson(std::size_t rule, const Tracked& tracked) {
  // An otherwise empty message gives access to the alarm's JSON form, keeping it the same as in
  // the queue's files.
  NotifyMessage carrier;
  carrier.alarm = tracked.alarm;
  Json::Value entry(Json::objectValue);
  entry["rule"] = static_cast<Json::UInt64>(rule);
  entry["alarm"] = MessageJson(carrier)["alarm"];
  entry["raisedAt"] = static_cast<Json::Int64>(tracked.raised_at);
  entry["firstTold"] = static_cast<Json::Int64>(tracked.first_told);
  entry["lastTold"] = static_cast<Json::Int64>(tracked.last_told);
  entry["levelsTold"] = static_cast<Json::UInt64>(tracked.levels_told);
  entry["repeats"] = tracked.repeats;
  entry["acknowledged"] = tracked.acknowledged;
  for (const std::string& channel : tracked.channels) entry["channels"].append(channel);
  return entry;
}

void NotifyRules::Restore(const Json::Value& state) {
  if (!state.isArray()) return;
  for (const Json::Value& entry : state) {
    NotifyMessage carrier;
    carrier.channel = "-";
    carrier.key = "-";
    Json::Value wrapped = MessageJson(carrier);
    wrapped["alarm"] = entry["alarm"];
    // A rule the site file no longer has, or a level it lost, is dropped.
    const std::size_t rule = entry["rule"].asUInt64();
    if (rule >= rules_.size() || !MessageFromJson(wrapped, carrier)) continue;
    Tracked tracked;
    tracked.alarm = carrier.alarm;
    tracked.raised_at = entry["raisedAt"].asInt64();
    tracked.first_told = entry["firstTold"].asInt64();
    tracked.last_told = entry["lastTold"].asInt64();
    // Cut to the levels the rule has now: with 3 told and 2 left it becomes 2, and Due finds no
    // further level to tell.
    tracked.levels_told =
        std::min<std::size_t>(entry["levelsTold"].asUInt64(), rules_[rule].levels.size());
    tracked.repeats = entry["repeats"].asInt();
    tracked.acknowledged = entry["acknowledged"].asBool();
    // told keeps Due from sending the raise again; restored lets the unit's first reading clear
    // the alarm if it ended while the host was away.
    tracked.told = true;
    tracked.restored = true;
    for (const Json::Value& channel : entry["channels"])
      tracked.channels.push_back(channel.asString());
    // The key is built before the assignment runs; std::move by itself does not empty tracked.
    tracked_[{rule, AlarmKey(tracked.alarm.data_id, tracked.alarm.point)}] = std::move(tracked);
  }
}

}  // namespace smd
