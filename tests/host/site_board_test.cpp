// The site board between the bus workers and the clients: a unit's state,
// totals and active alarms follow what its worker published; happenings
// reach every subscriber in order; a subscriber that falls behind is told
// to go while the others and the publisher go on; a stop ends every
// subscription; a unit counts as watched only while a client looks.
#include "host/board/site_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace smd {
namespace {

using namespace std::chrono_literals;

RoundReport Round(bool completed, std::chrono::milliseconds took = 90ms) {
  RoundReport report;
  report.completed = completed;
  report.took = took;
  return report;
}

class SiteBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::size_t bus = board_.AddBus("rs485-1", "RTU /dev/ttyUSB0 9600 8N1", {});
    unit_ = board_.AddUnit({7, bus, 2, "ventorq.so", {"回风温度"}, {106}});
  }

  // What a subscription holds now, without waiting.
  static std::vector<BoardEvent> Drain(BoardSubscription& feed) {
    std::vector<BoardEvent> events;
    BoardEvent event;
    while (feed.Take(std::chrono::steady_clock::now(), event) == BoardSubscription::Next::kEvent) {
      events.push_back(event);
    }
    return events;
  }

  SiteBoard board_{"room-a"};
  std::size_t unit_ = 0;
};

TEST_F(SiteBoardTest, AUnitFollowsItsRoundsCommunicationAndAlarms) {
  const auto feed = board_.Subscribe(64);
  EXPECT_EQ(board_.Unit(unit_, false).state, UnitState::kWaiting);

  board_.RoundEnded(unit_, Round(false), {}, 0);
  board_.SnapshotRead(unit_, R"({"回风温度": 24.0})", {{"回风温度", 24.0}});
  board_.RoundEnded(unit_, Round(true, 601ms), "2026-12-16 13:45:01", 1797399901);
  board_.AlarmChanged(unit_, "602400101013", "滤网压差报警", true, "2026-12-16 13:45:01");
  board_.AlarmChanged(unit_, "communication-lost", "communication lost", true,
                      "2026-12-16 13:46:00");
  board_.CommunicationChanged(unit_, true, "link is not open");
  board_.AlarmChanged(unit_, "602400101013", "滤网压差报警", false, "2026-12-16 13:47:00");

  const UnitView view = board_.Unit(unit_, true);
  EXPECT_EQ(view.state, UnitState::kLost);
  EXPECT_EQ(view.reason, "link is not open");
  EXPECT_EQ(board_.Unit(unit_, false).reason, "link is not open");
  EXPECT_EQ(view.totals.completed, 1u);
  EXPECT_EQ(view.totals.failed, 1u);
  ASSERT_TRUE(view.last_round);
  EXPECT_EQ(view.last_round->time, "2026-12-16 13:45:01");
  EXPECT_EQ(view.last_round->epoch, 1797399901);
  EXPECT_DOUBLE_EQ(view.last_round->ms, 601);
  EXPECT_EQ(view.durations.counts[4], 1u);  // 0.601 s: above 0.5, up to 1
  ASSERT_EQ(view.alarms.size(), 1u);
  EXPECT_EQ(view.alarms[0].id, "communication-lost");
  EXPECT_EQ(view.alarms[0].since, "2026-12-16 13:46:00");
  EXPECT_EQ(view.snapshot, R"({"回风温度": 24.0})");
  EXPECT_EQ(board_.Unit(unit_, false).snapshot, std::nullopt);

  // A failed round is no happening; the first completed one turns the unit
  // ok before it is told.
  const std::vector<BoardEvent> events = Drain(*feed);
  using Kind = BoardEvent::Kind;
  const std::vector<Kind> kinds{Kind::kState, Kind::kRound, Kind::kAlarm,
                                Kind::kAlarm, Kind::kState, Kind::kAlarm};
  ASSERT_EQ(events.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, kinds[i]);
    EXPECT_EQ(events[i].data_id, 7u);
  }
  EXPECT_EQ(events[0].state, UnitState::kOk);
  ASSERT_TRUE(events[1].round);
  EXPECT_EQ(events[1].values, (TrendValues{{"回风温度", 24.0}}));
  EXPECT_EQ(events[4].state, UnitState::kLost);
  EXPECT_EQ(events[4].reason, "link is not open");
  EXPECT_FALSE(events[5].active);

  // Back with its next completed round: no reason left.
  board_.RoundEnded(unit_, Round(true), "2026-12-16 13:48:00", 1797400080);
  EXPECT_EQ(board_.Unit(unit_, false).state, UnitState::kOk);
  EXPECT_EQ(board_.Unit(unit_, false).reason, "");
}

TEST_F(SiteBoardTest, ASubscriberThatFallsBehindIsToldToGoAndTheOthersGoOn) {
  const auto slow = board_.Subscribe(2);
  const auto keeping_up = board_.Subscribe(16);
  for (int i = 0; i < 3; ++i) board_.CommandRan(unit_, CommandOutcome{106, 0, 1, 1, 2});

  BoardEvent event;
  EXPECT_EQ(slow->Take(std::chrono::steady_clock::now(), event), BoardSubscription::Next::kDropped);
  EXPECT_EQ(Drain(*keeping_up).size(), 3u);
  board_.CommandRan(unit_, CommandOutcome{});
  EXPECT_EQ(slow->Take(std::chrono::steady_clock::now(), event), BoardSubscription::Next::kDropped);
  EXPECT_EQ(Drain(*keeping_up).size(), 1u);
}

TEST_F(SiteBoardTest, AStopEndsEverySubscriptionAfterWhatItHolds) {
  const auto feed = board_.Subscribe(16);
  board_.CommunicationChanged(unit_, true);
  board_.Close();
  BoardEvent event;
  // Far deadlines: a subscription left waiting would hold the test up.
  const auto far = std::chrono::steady_clock::now() + 60s;
  EXPECT_EQ(feed->Take(far, event), BoardSubscription::Next::kEvent);
  EXPECT_EQ(feed->Take(far, event), BoardSubscription::Next::kClosed);
  EXPECT_EQ(board_.Subscribe(16)->Take(far, event), BoardSubscription::Next::kClosed);
}

TEST_F(SiteBoardTest, AUnitIsWatchedWhileSubscribedOrRecentlyRead) {
  const auto start = SiteBoard::Clock::now();
  EXPECT_FALSE(board_.Watched(unit_, start));
  board_.MarkRead(unit_, start);
  EXPECT_TRUE(board_.Watched(unit_, start + SiteBoard::kReadKeepsWatched - 1s));
  EXPECT_FALSE(board_.Watched(unit_, start + SiteBoard::kReadKeepsWatched));
  {
    const auto feed = board_.Subscribe(16);
    EXPECT_TRUE(board_.Watched(unit_, start + 1h));
  }
  EXPECT_FALSE(board_.Watched(unit_, start + 1h));
}

// Only a client that reads the snapshot text has the text read with the
// values; such a read is a read of the values too.
TEST_F(SiteBoardTest, TheTextIsWatchedOnlyWhileClientsReadTheText) {
  const auto start = SiteBoard::Clock::now();
  board_.MarkRead(unit_, start);
  EXPECT_FALSE(board_.TextWatched(unit_, start));
  {
    const auto feed = board_.Subscribe(16);
    EXPECT_FALSE(board_.TextWatched(unit_, start));
  }
  const auto later = start + 1h;
  board_.MarkRead(unit_, later, true);
  for (const auto at : {later, later + SiteBoard::kReadKeepsWatched - 1s}) {
    EXPECT_TRUE(board_.Watched(unit_, at));
    EXPECT_TRUE(board_.TextWatched(unit_, at));
  }
  EXPECT_FALSE(board_.TextWatched(unit_, later + SiteBoard::kReadKeepsWatched));
}

// Values read without the text leave the text read last as it was.
TEST_F(SiteBoardTest, ValuesReadWithoutTheTextKeepTheTextReadLast) {
  EXPECT_EQ(board_.Unit(unit_, true).snapshot, std::nullopt);
  board_.SnapshotRead(unit_, std::nullopt, {{"回风温度", 23.0}});
  EXPECT_EQ(board_.Unit(unit_, true).snapshot, std::nullopt);
  board_.SnapshotRead(unit_, R"({"回风温度": 24.0})", {{"回风温度", 24.0}});
  board_.SnapshotRead(unit_, std::nullopt, {{"回风温度", 25.0}});
  const UnitView view = board_.Unit(unit_, true);
  EXPECT_EQ(view.snapshot, R"({"回风温度": 24.0})");
  EXPECT_EQ(view.values, (TrendValues{{"回风温度", 25.0}}));
}

// A standing reader (the MQTT client) hears every happening but does not
// make the units read their snapshots every round: it states a period,
// the shortest asked holding, and a periodic round says so on the feed.
TEST_F(SiteBoardTest, AStandingReaderWantsValuesByItsPeriodNotEveryRound) {
  EXPECT_FALSE(board_.standing_period());
  const auto feed = board_.Subscribe(16, false);
  EXPECT_FALSE(board_.Watched(unit_, SiteBoard::Clock::now()));
  board_.WantValuesEvery(10s);
  board_.WantValuesEvery(30s);
  EXPECT_EQ(board_.standing_period(), SiteBoard::Clock::duration(10s));
  board_.WantValuesEvery(2s);
  EXPECT_EQ(board_.standing_period(), SiteBoard::Clock::duration(2s));

  board_.RoundEnded(unit_, Round(true), "2024-05-01 12:00:00", 1714557600, true);
  board_.RoundEnded(unit_, Round(true), "2024-05-01 12:00:01", 1714557601, false);
  std::vector<bool> periodic;
  BoardEvent event;
  while (feed->Take(SiteBoard::Clock::now(), event) == BoardSubscription::Next::kEvent) {
    if (event.kind == BoardEvent::Kind::kRound) periodic.push_back(event.periodic);
  }
  EXPECT_EQ(periodic, (std::vector<bool>{true, false}));
}

// The run state a round's record gave is kept with the unit, and a round
// that changed it says so: the MQTT bridge tells a unit switched off at
// once rather than at its next period. A failed round changes nothing.
TEST_F(SiteBoardTest, ARoundSaysWhenTheUnitsRunStateChanged) {
  static constexpr UnitStateMeaning kRunning{"运行", "running", Power::kOn, true};
  static constexpr UnitStateMeaning kStopped{"停止", "stopped", Power::kOff, true};
  static constexpr RunModeMeaning kCooling{"制冷", "cooling", {"cooling"}};
  const RunState on{&kRunning, &kCooling};
  const RunState off{&kStopped, nullptr};
  const auto feed = board_.Subscribe(16);
  const std::optional<RunState> rounds[] = {on, on, std::nullopt, off, off, on};
  for (const std::optional<RunState>& run : rounds) {
    const bool completed = run.has_value();
    board_.RoundEnded(unit_, Round(completed), "2024-05-01 12:00:00", 1714557600, false, run);
    if (completed) {
      EXPECT_EQ(board_.Unit(unit_, false).run_state, run);
    }
  }
  std::vector<bool> changed;
  for (const BoardEvent& event : Drain(*feed)) {
    if (event.kind == BoardEvent::Kind::kRound) changed.push_back(event.run_state_changed);
  }
  EXPECT_EQ(changed, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(board_.Unit(unit_, false).run_state, on);
}

}  // namespace
}  // namespace smd
