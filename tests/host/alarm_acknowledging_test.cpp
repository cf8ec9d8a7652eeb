// An acknowledgement on the board: it needs the alarm active, the first
// stands (a second is told it), its subscribers hear of it once, the site
// is told to keep it once, and the alarm raised again after it cleared
// waits for a new one. What an ask may say is read strictly.
#include "host/board/alarm_acknowledging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace smd {
namespace {

constexpr char kPoint[] = "602400101013";
const CommandAuthor kAuthor{"http", "ann", "127.0.0.1"};

class KeptAcknowledgements : public SiteActions {
 public:
  Reply CommandUnit(std::size_t, const HostCommand&, std::chrono::milliseconds,
                    CommandOutcome&) override {
    return Reply::kNoSuchUnit;
  }
  Reply ReadSnapshot(std::size_t, std::chrono::milliseconds) override { return Reply::kNoSuchUnit; }
  void AlarmAcknowledged(std::uint32_t data_id, const ActiveAlarm& alarm,
                         const CommandAuthor& author) override {
    kept.push_back({data_id, alarm});
    EXPECT_EQ(author.path, "http");
  }
  std::vector<std::pair<std::uint32_t, ActiveAlarm>> kept;
};

TEST(AlarmAcknowledgingTest, TheFirstAcknowledgementOfAnActiveAlarmStandsUntilItClears) {
  SiteBoard board("site");
  const std::size_t bus = board.AddBus("b", "RTU", {});
  const std::size_t unit = board.AddUnit({7, bus, 2, "ventorq.so", {}, {}});
  KeptAcknowledgements site;
  const auto feed = board.Subscribe(16, false);
  const AlarmAcknowledgement ann{"ann", "seen", "2026-03-01 10:00:05", 1};
  const AlarmAcknowledgement bob{"bob", "me too", "2026-03-01 10:00:09", 2};

  EXPECT_EQ(AcknowledgeAlarm(board, site, unit, kPoint, ann, kAuthor).result,
            SiteBoard::Acknowledging::kNotActive);
  board.AlarmChanged(unit, kPoint, "滤网压差报警", true, "2026-03-01 10:00:00");
  EXPECT_EQ(AcknowledgeAlarm(board, site, unit, kPoint, ann, kAuthor).result,
            SiteBoard::Acknowledging::kDone);
  const AcknowledgingOutcome again = AcknowledgeAlarm(board, site, unit, kPoint, bob, kAuthor);
  EXPECT_EQ(again.result, SiteBoard::Acknowledging::kKept);
  ASSERT_TRUE(again.alarm.acknowledged);
  EXPECT_EQ(again.alarm.acknowledged->by, "ann");
  ASSERT_EQ(site.kept.size(), 1u);  // kept once, with the raising it belongs to
  EXPECT_EQ(site.kept[0].first, 7u);
  EXPECT_EQ(site.kept[0].second.since, "2026-03-01 10:00:00");
  EXPECT_EQ(board.Unit(unit, false).alarms.at(0).acknowledged->note, "seen");

  std::vector<BoardEvent::Kind> heard;
  BoardEvent event;
  while (feed->Take(std::chrono::steady_clock::time_point{}, event) ==
         BoardSubscription::Next::kEvent) {
    heard.push_back(event.kind);
    if (event.kind == BoardEvent::Kind::kAcknowledged) {
      EXPECT_EQ(event.data_id, 7u);
      EXPECT_EQ(event.alarm.acknowledged->by, "ann");
    }
  }
  EXPECT_EQ(heard, (std::vector<BoardEvent::Kind>{BoardEvent::Kind::kAlarm,
                                                  BoardEvent::Kind::kAcknowledged}));

  board.AlarmChanged(unit, kPoint, "滤网压差报警", false, "2026-03-01 10:02:00");
  board.AlarmChanged(unit, kPoint, "滤网压差报警", true, "2026-03-01 11:00:00");
  EXPECT_FALSE(board.Unit(unit, false).alarms.at(0).acknowledged);
  EXPECT_EQ(AcknowledgeAlarm(board, site, unit, kPoint, bob, kAuthor).result,
            SiteBoard::Acknowledging::kDone);
}

TEST(AlarmAcknowledgingTest, AnAskIsReadStrictly) {
  struct Case {
    const char* body;
    bool alarm_member;  // as MQTT asks: the alarm in the body
    bool taken;
  };
  const std::string note_500 = std::string(R"({"note": ")") + std::string(500, 'n') + "\"}";
  const std::string note_501 = std::string(R"({"note": ")") + std::string(501, 'n') + "\"}";
  const std::vector<Case> cases = {
      {"{}", false, true},
      {R"({"note": "ok, seen"})", false, true},
      {note_500.c_str(), false, true},
      {note_501.c_str(), false, false},
      {R"({"note": "tab\there"})", false, false},
      {R"({"note": "\u007f"})", false, false},
      {R"({"note": null})", false, false},
      {R"({"alarm": "1"})", false, false},  // over HTTP the path names it
      {R"({"alarm": "1", "id": 5})", true, true},
      {R"({"note": "x"})", true, false},
      {R"({"alarm": 1})", true, false},
      {R"({"alarm": ""})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Json::Value root = host_test::ParseJson(c.body);
    AcknowledgementAsk ask;
    std::string error;
    EXPECT_EQ(
        ReadAcknowledgementAsk(root, c.alarm_member, c.alarm_member ? "id" : nullptr, ask, error),
        c.taken)
        << error;
    EXPECT_EQ(error.empty(), c.taken);
  }
  // Bytes that are no UTF-8 come only from a parser that let them through:
  // refused all the same.
  Json::Value invalid(Json::objectValue);
  invalid["note"] = std::string("\xff\xfe");
  AcknowledgementAsk ask;
  std::string error;
  EXPECT_FALSE(ReadAcknowledgementAsk(invalid, false, nullptr, ask, error));
}

}  // namespace
}  // namespace smd
