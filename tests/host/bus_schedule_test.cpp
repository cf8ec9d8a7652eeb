// The bus schedule driven by hand-fed times: which unit runs when, and how
// a unit that stopped answering is retried without taking the bus from the
// others.
#include "host/bus/bus_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace smd {
namespace {

using namespace std::chrono_literals;
using Duration = BusSchedule::Duration;
using TimePoint = BusSchedule::TimePoint;
using Communication = BusSchedule::Communication;
using RoundEnd = BusSchedule::RoundEnd;

const TimePoint kStart = TimePoint{} + 1h;

struct Round {
  std::size_t unit = 0;
  Duration at{};  // since kStart
  bool completed = false;
  Communication change = Communication::kUnchanged;
};

// Runs the schedule as a worker would: the unit picked starts when it is due
// or when the round before it ended, whichever is later, and its round takes
// `round_time`. `ends` says how a unit's round at a time ends.
std::vector<Round> Drive(BusSchedule& schedule, Duration horizon, Duration round_time,
                         const std::function<RoundEnd(std::size_t, Duration)>& ends) {
  std::vector<Round> rounds;
  TimePoint now = kStart;
  for (;;) {
    const std::optional<std::size_t> unit = schedule.Next();
    if (!unit) break;
    const TimePoint started = std::max(now, schedule.DueAt(*unit));
    if (started - kStart > horizon) break;
    Round round;
    round.unit = *unit;
    round.at = started - kStart;
    const RoundEnd end = ends(*unit, round.at);
    round.completed = end == RoundEnd::kCompleted;
    round.change = schedule.RoundEnded(*unit, started, end);
    rounds.push_back(round);
    now = started + round_time;
  }
  return rounds;
}

RoundEnd AlwaysAnswers(std::size_t /*unit*/, Duration /*at*/) { return RoundEnd::kCompleted; }

// The first unit added never answers; the others always do.
RoundEnd FirstIsDead(std::size_t unit, Duration /*at*/) {
  return unit == 0 ? RoundEnd::kUnitFailed : RoundEnd::kCompleted;
}

// "A0 B0 C0 A1000 ...": each round's unit (A for the first added) and start
// in milliseconds.
std::string Sequence(const std::vector<Round>& rounds) {
  std::string text;
  for (const Round& r : rounds) {
    if (!text.empty()) text += ' ';
    text += static_cast<char>('A' + r.unit);
    text += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(r.at).count());
  }
  return text;
}

// Gaps between one unit's round starts, in milliseconds.
std::vector<long> GapsOf(const std::vector<Round>& rounds, std::size_t unit) {
  std::vector<long> gaps;
  const Round* last = nullptr;
  for (const Round& r : rounds) {
    if (r.unit != unit) continue;
    if (last) {
      gaps.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(r.at - last->at).count());
    }
    last = &r;
  }
  return gaps;
}

TEST(BusScheduleTest, EarliestDueRunsFirstAndTiesGoToTheUnitAddedFirst) {
  struct Case {
    const char* name;
    std::vector<Duration> intervals;
    Duration round_time;
    Duration horizon;
    const char* sequence;
  };
  const Case kCases[] = {
      {"1, 2 and 3 s over 6 s",
       {1s, 2s, 3s},
       0s,
       6s,
       "A0 B0 C0 A1000 A2000 B2000 A3000 C3000 A4000 B4000 A5000 A6000 B6000 C6000"},
      {"the same, added slowest first",
       {3s, 2s, 1s},
       0s,
       6s,
       "A0 B0 C0 C1000 B2000 C2000 A3000 C3000 B4000 C4000 C5000 A6000 B6000 C6000"},
      // Rounds longer than the bus has room for: each unit's next round is
      // due an interval after its last one started, so they take turns
      // instead of one unit catching up on the rounds it missed.
      {"two units at 1 s, rounds of 600 ms",
       {1s, 1s},
       600ms,
       3s,
       "A0 B600 A1200 B1800 A2400 B3000"},
      // Polled back to back, a unit is due again the moment its round
      // started: on the first tie the unit added first runs twice, and from
      // then on they alternate.
      {"back to back", {0s, 0s}, 1s, 5s, "A0 A1000 B2000 A3000 B4000 A5000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BusSchedule schedule;
    for (const Duration interval : c.intervals) schedule.AddUnit(interval, 3, kStart);
    EXPECT_EQ(Sequence(Drive(schedule, c.horizon, c.round_time, AlwaysAnswers)), c.sequence);
  }
}

TEST(BusScheduleTest, UnitThatStopsPollingIsNeverPickedAgain) {
  BusSchedule schedule;
  schedule.AddUnit(1s, 3, kStart);
  schedule.AddUnit(1s, 3, kStart);
  schedule.StopPolling(0);
  EXPECT_EQ(Sequence(Drive(schedule, 2s, 0s, AlwaysAnswers)), "B0 B1000 B2000");
  schedule.StopPolling(1);
  EXPECT_FALSE(schedule.Next().has_value());
}

TEST(BusScheduleTest, LostUnitIsRetriedAtADoublingBackoffOnlyWhenItSharesTheBus) {
  struct Case {
    const char* name;
    Duration interval;
    bool shares_bus;  // with a unit that answers every second
    Duration limit;
    std::vector<long> gaps;  // between the dead unit's round starts, ms
  };
  const Case kCases[] = {
      // Lost at its third failed round; from then on 1, 2, 4 ... s apart.
      {"1 s on a shared bus",
       1s,
       true,
       60s,
       {1000, 1000, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
      {"back to back on a shared bus: a second at least",
       0s,
       true,
       60s,
       {100, 200, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
      {"5 s on a shared bus", 5s, true, 60s, {5000, 5000, 5000, 10000, 20000, 40000, 60000, 60000}},
      {"a lower limit", 1s, true, 8s, {1000, 1000, 1000, 2000, 4000, 8000, 8000, 8000}},
      {"an interval above the limit is kept", 90s, true, 60s, {90000, 90000, 90000, 90000}},
      {"alone on its bus: at its interval, as ever",
       1s,
       false,
       60s,
       {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
      {"alone, back to back", 0s, false, 60s, {100, 100, 100, 100, 100, 100}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BusSchedule schedule(c.limit);
    schedule.AddUnit(c.interval, 3, kStart);
    if (c.shares_bus) schedule.AddUnit(1s, 3, kStart);
    std::vector<long> gaps = GapsOf(Drive(schedule, 1000s, 100ms, FirstIsDead), 0);
    ASSERT_GE(gaps.size(), c.gaps.size());
    gaps.resize(c.gaps.size());
    EXPECT_EQ(gaps, c.gaps);
  }
}

TEST(BusScheduleTest, CompletedRoundEndsTheBackoffAndALaterOutageStartsItAfresh) {
  BusSchedule schedule(8s);
  schedule.AddUnit(1s, 3, kStart);
  schedule.AddUnit(1s, 3, kStart);
  // The first unit answers from 20 s to 28 s only.
  const auto ends = [](std::size_t unit, Duration at) {
    return unit != 0 || (at >= 20s && at < 28s) ? RoundEnd::kCompleted : RoundEnd::kUnitFailed;
  };
  struct Expected {
    long at_s;
    bool completed;
    Communication change;
  };
  constexpr Communication k_ = Communication::kUnchanged;
  constexpr Communication kLost = Communication::kLost;
  constexpr Communication kBack = Communication::kBack;
  const std::vector<Expected> expected = {
      {0, false, k_},     {1, false, k_},  {2, false, kLost}, {3, false, k_},
      {5, false, k_},     {9, false, k_},  {17, false, k_},   {25, true, kBack},
      {26, true, k_},     {27, true, k_},  {28, false, k_},   {29, false, k_},
      {30, false, kLost}, {31, false, k_}, {33, false, k_},   {37, false, k_},
  };
  std::vector<Round> first;
  for (const Round& r : Drive(schedule, 40s, 100ms, ends)) {
    if (r.unit == 0) first.push_back(r);
  }
  ASSERT_EQ(first.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("round at " + std::to_string(expected[i].at_s) + " s");
    EXPECT_EQ(first[i].at, std::chrono::seconds(expected[i].at_s));
    EXPECT_EQ(first[i].completed, expected[i].completed);
    EXPECT_EQ(first[i].change, expected[i].change);
  }
  EXPECT_TRUE(schedule.Lost(0));
  EXPECT_FALSE(schedule.Lost(1));
}

TEST(BusScheduleTest, RoundsFailedWhileTheLinkWasDownDoNotLengthenTheBackoff) {
  BusSchedule schedule;
  schedule.AddUnit(1s, 3, kStart);
  schedule.AddUnit(1s, 3, kStart);
  // The link is down from 0 s to 30 s: every round fails, for both units.
  const auto ends = [](std::size_t /*unit*/, Duration at) {
    return at < 30s ? RoundEnd::kLinkDown : RoundEnd::kCompleted;
  };
  const std::vector<Round> rounds = Drive(schedule, 32500ms, 100ms, ends);
  for (const std::size_t unit : {0u, 1u}) {
    SCOPED_TRACE(unit);
    // Lost all the same, yet still polled every second: the first round
    // after the link is back completes.
    std::vector<Round> own;
    for (const Round& r : rounds) {
      if (r.unit == unit) own.push_back(r);
    }
    ASSERT_EQ(own.size(), 33u);
    EXPECT_EQ(own[2].change, Communication::kLost);
    EXPECT_EQ(own[30].change, Communication::kBack);
    EXPECT_TRUE(own[30].completed);
    EXPECT_EQ(GapsOf(rounds, unit), std::vector<long>(32, 1000));
  }
}

}  // namespace
}  // namespace smd
