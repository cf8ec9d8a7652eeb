// The notification rules against a test clock: each case is a story of
// raises, clears and acknowledgements at given seconds, and the messages
// each moment is due to send.
#include "host/notify/notify_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smd {
namespace {

AlarmFacts Alarm(std::uint32_t data_id, const std::string& point,
                 const std::string& group = "compressor") {
  AlarmFacts alarm;
  alarm.data_id = data_id;
  alarm.point = point;
  alarm.group = group;
  alarm.own = "压缩机1高压";
  alarm.label = "Compressor 1 high pressure";
  alarm.since = "2026-12-18 03:00:12";
  return alarm;
}

// All alarms, 30 s delay, repeat every 60 min; "ops" at once, "oncall"
// 15 min later.
NotifyRule Escalating() {
  NotifyRule rule;
  rule.alarms.all = true;
  rule.delay_seconds = 30;
  rule.repeat_minutes = 60;
  rule.levels = {{0, {"ops"}}, {15, {"oncall"}}};
  return rule;
}

// "raised ops 1", "repeat oncall 2", "cleared ops 2": what a message is.
std::string Told(const NotifyMessage& message) {
  const std::string what = message.repeat ? "repeat" : EventName(message.event);
  return what + " " + message.channel + " " + std::to_string(message.level);
}

struct Step {
  std::int64_t at;
  enum { kRaise, kClear, kAck, kLook } action;
  std::vector<std::string> told;  // what Due(at) sends after the action
};

struct Story {
  const char* name;
  std::vector<Step> steps;
};

TEST(NotifyRules, TellsEscalatesRepeatsAndClearsAsTheClockGoes) {
  const Story stories[] = {
      {"cleared within the delay sends nothing",
       {{0, Step::kRaise, {}}, {29, Step::kClear, {}}, {31, Step::kLook, {}}}},
      {"raise after the delay, clear to the one channel told",
       {{0, Step::kRaise, {}},
        {29, Step::kLook, {}},
        {30, Step::kLook, {"raised ops 1"}},
        {31, Step::kLook, {}},
        {100, Step::kClear, {"cleared ops 1"}}}},
      {"level 2 after 15 min without acknowledgement, the clear to both",
       {{0, Step::kRaise, {}},
        {30, Step::kLook, {"raised ops 1"}},
        {30 + 899, Step::kLook, {}},
        {30 + 900, Step::kLook, {"raised oncall 2"}},
        {2000, Step::kClear, {"cleared ops 2", "cleared oncall 2"}}}},
      {"acknowledged: no level 2, no repeat, still the clear",
       {{0, Step::kRaise, {}},
        {30, Step::kLook, {"raised ops 1"}},
        {600, Step::kAck, {}},
        {30 + 900, Step::kLook, {}},
        {30 + 7200, Step::kLook, {}},
        {9000, Step::kClear, {"cleared ops 1"}}}},
      {"acknowledged within the delay: nothing at all",
       {{0, Step::kRaise, {}},
        {10, Step::kAck, {}},
        {5000, Step::kLook, {}},
        {5001, Step::kClear, {}}}},
      {"repeat every 60 min to the channels told so far",
       {{0, Step::kRaise, {}},
        {30, Step::kLook, {"raised ops 1"}},
        {30 + 900, Step::kLook, {"raised oncall 2"}},
        // The repeat counts from the last message: the escalation.
        {30 + 3599, Step::kLook, {}},
        {30 + 900 + 3600, Step::kLook, {"repeat ops 2", "repeat oncall 2"}},
        {30 + 900 + 7199, Step::kLook, {}},
        {30 + 900 + 7200, Step::kLook, {"repeat ops 2", "repeat oncall 2"}}}},
      {"a host that looks late sends every level due at once",
       {{0, Step::kRaise, {}}, {5000, Step::kLook, {"raised ops 1", "raised oncall 2"}}}},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.name);
    NotifyRules rules({Escalating()});
    for (const Step& step : story.steps) {
      SCOPED_TRACE("at " + std::to_string(step.at));
      if (step.action == Step::kRaise) rules.Raised(Alarm(1, "7"), step.at);
      if (step.action == Step::kClear) rules.Cleared(1, "7");
      if (step.action == Step::kAck) rules.Acknowledged(1, "7");
      std::vector<std::string> told;
      for (const NotifyMessage& message : rules.Due(step.at, "now")) told.push_back(Told(message));
      EXPECT_EQ(told, step.told);
    }
  }
}

TEST(NotifyRules, SelectsAlarmsByGroupUnitPointAndCommunication) {
  AlarmFacts lost = Alarm(3, "communication-lost", "");
  lost.communication = true;
  struct Case {
    const char* name;
    AlarmSelection selection;
    AlarmFacts alarm;
    bool taken;
  };
  const Case cases[] = {
      {"all", {true, {}, {}, {}, false}, Alarm(1, "7"), true},
      {"all takes communication lost", {true, {}, {}, {}, false}, lost, true},
      {"its group", {false, {"fan", "compressor"}, {}, {}, false}, Alarm(1, "7"), true},
      {"another group", {false, {"fan"}, {}, {}, false}, Alarm(1, "7"), false},
      {"its unit", {false, {}, {2, 1}, {}, false}, Alarm(1, "7"), true},
      {"another unit", {false, {}, {2}, {}, false}, Alarm(1, "7"), false},
      {"its point", {false, {}, {}, {"7"}, false}, Alarm(1, "7"), true},
      {"another point", {false, {}, {}, {"8"}, false}, Alarm(1, "7"), false},
      {"communication only", {false, {}, {}, {}, true}, lost, true},
      {"communication only, an alarm", {false, {}, {}, {}, true}, Alarm(1, "7"), false},
      // A unit's rule is about its alarms, not about the link to it.
      {"unit, communication lost", {false, {}, {3}, {}, false}, lost, false},
      {"an alarm with no known group",
       {false, {"compressor"}, {}, {}, false},
       Alarm(1, "7", ""),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RuleTakes(c.selection, c.alarm), c.taken);
  }
}

TEST(NotifyRules, TwoRulesTellTheirOwnChannelsAndKeysDifferPerMessage) {
  NotifyRule fans;
  fans.alarms.groups = {"fan"};
  fans.levels = {{0, {"facilities"}}};
  NotifyRules rules({Escalating(), fans});
  rules.Raised(Alarm(1, "7", "fan"), 0);
  rules.Raised(Alarm(2, "7", "compressor"), 0);
  std::vector<NotifyMessage> now = rules.Due(0, "t");
  ASSERT_EQ(now.size(), 1u);  // the fan rule has no delay
  EXPECT_EQ(now[0].channel, "facilities");
  std::vector<NotifyMessage> later = rules.Due(30, "t");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_NE(later[0].key, later[1].key);
  EXPECT_NE(later[0].key, now[0].key);
}

// The state written before a restart and read by the next host: nothing
// told again, the clear still sent, and one cleared meanwhile told so.
TEST(NotifyRules, AfterARestartGoesOnWhereItWas) {
  NotifyRules before({Escalating()});
  before.Raised(Alarm(1, "7"), 0);
  before.Raised(Alarm(1, "8"), 0);
  before.Raised(Alarm(2, "9"), 0);
  ASSERT_EQ(before.Due(30, "t").size(), 3u);
  const std::string first_key = before.Due(30 + 900, "t").front().key;
  const Json::Value state = before.State();

  NotifyRules after({Escalating()});
  after.Restore(state);
  // Unit 1 is read again: 7 is still active, 8 cleared while the host was
  // away. Unit 2 is not read yet.
  after.Raised(Alarm(1, "7"), 1000);
  after.UnitRead(1, {"7"});
  std::vector<std::string> told;
  for (const NotifyMessage& message : after.Due(1001, "t")) told.push_back(Told(message));
  EXPECT_EQ(told, (std::vector<std::string>{"cleared ops 2", "cleared oncall 2"}));

  after.Cleared(1, "7");
  const std::vector<NotifyMessage> cleared = after.Due(1002, "t");
  ASSERT_EQ(cleared.size(), 2u);
  // The key names the raise it belongs to, from before the restart.
  EXPECT_EQ(cleared[0].key.substr(0, cleared[0].key.find(':')),
            first_key.substr(0, first_key.find(':')));
  EXPECT_TRUE(after.tracking());  // unit 2's alarm waits for its unit
}

// Happenings missed (the board's feed fell behind): the board's alarms
// put right what the rules follow.
TEST(NotifyRules, AResyncClearsWhatTheBoardNoLongerShows) {
  NotifyRules rules({Escalating()});
  rules.Raised(Alarm(1, "told"), 0);
  rules.Raised(Alarm(1, "still"), 0);
  rules.Raised(Alarm(2, "other unit"), 0);
  ASSERT_EQ(rules.Due(30, "t").size(), 3u);
  rules.Raised(Alarm(1, "in its delay"), 40);
  rules.Resync(1, {"still"});
  std::vector<std::string> told;
  for (const NotifyMessage& message : rules.Due(100, "t")) {
    told.push_back(Told(message) + " " + message.alarm.point);
  }
  // The one in its delay goes without a word; the others of unit 2 and
  // those still active stay followed.
  EXPECT_EQ(told, std::vector<std::string>{"cleared ops 1 told"});
  rules.Cleared(1, "still");
  rules.Cleared(2, "other unit");
  EXPECT_EQ(rules.Due(101, "t").size(), 2u);
  EXPECT_FALSE(rules.tracking());
}

}  // namespace
}  // namespace smd
