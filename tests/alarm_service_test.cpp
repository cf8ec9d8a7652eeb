// The host's alarm service: each point's state is remembered by its own
// identifier, whatever order the points are reported in, and a device's
// transitions do not depend on whether its observer takes the reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/runtime/alarm_states.h"
#include "plugin_fixture.h"

namespace {

std::string Id(int point) { return "6024001010" + std::to_string(10 + point); }

// Reports `rounds` (point numbers in the order reported) to `states` and to
// a plain map; before each report the state read must be the map's. Each
// report sets a state that differs from round to round and point to point.
void ReportAgainstMap(const std::vector<std::vector<int>>& rounds) {
  smd::AlarmStates states;
  std::map<std::string, bool> expected;
  for (std::size_t round = 0; round < rounds.size(); ++round) {
    for (const int point : rounds[round]) {
      const std::string id = Id(point);
      bool& state = states[id];
      ASSERT_EQ(state, expected[id]) << "round " << round << ", point " << point;
      state = expected[id] = (round * 7 + static_cast<std::size_t>(point) * 3) % 5 < 2;
    }
  }
  EXPECT_EQ(states.size(), expected.size());
}

TEST(AlarmStates, EachPointKeepsItsOwnStateInAnyOrderOfReports) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> rounds;
  };
  const std::vector<int> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Case kCases[] = {
      {"the same order every round", {ten, ten, ten, ten}},
      {"reversed, then as before", {ten, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, ten}},
      {"rotated", {ten, {3, 4, 5, 6, 7, 8, 9, 0, 1, 2}, ten}},
      {"a new point in the middle", {{0, 1, 2, 3, 4}, {0, 1, 9, 2, 3, 4}, {0, 1, 9, 2, 3, 4}}},
      {"a point left out, then back", {ten, {0, 1, 2, 4, 5, 6, 7, 8, 9}, ten}},
      {"the same point twice in a row", {{0, 1, 1, 2}, {0, 1, 1, 2}, {0, 1, 2}}},
      {"one point only", {{4}, {4}, {4}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReportAgainstMap(c.rounds);
  }
}

// Mostly in order, with jumps, repeats and new points at random.
TEST(AlarmStates, AWanderingOrderOfReportsAgreesWithAMap) {
  std::mt19937 random(20240611);
  std::vector<std::vector<int>> rounds(40);
  int next = 0;
  for (std::vector<int>& round : rounds) {
    for (int i = 0; i < 30; ++i) {
      const int roll = static_cast<int>(random() % 10);
      if (roll == 0) next = static_cast<int>(random() % 40);  // a jump, maybe to a new point
      if (roll == 1) next = next > 0 ? next - 1 : 0;          // a repeat
      round.push_back(next);
      next = (next + 1) % 40;
    }
  }
  ReportAgainstMap(rounds);
}

// An observer that does nothing with the reports.
struct TransitionsOnly : testing_support::Recorder {
  bool WantsThresholdChecks() const override { return false; }
};

// Two devices on units with the same alarm coils: one observer takes every
// report, the other none; both get the same transitions.
TEST(AlarmService, AnObserverThatTakesNoReportsGetsTheSameTransitions) {
  testing_support::Recorder reports;
  TransitionsOnly transitions;
  harness::DeviceOnLink with_reports(&reports);
  harness::DeviceOnLink without(&transitions);
  ASSERT_TRUE(with_reports.Configure(1));
  ASSERT_TRUE(without.Configure(1));
  const std::vector<std::vector<int>> raised_per_round = {{}, {19}, {19, 30}, {30}, {}};
  for (const std::vector<int>& raised : raised_per_round) {
    for (harness::DeviceOnLink* device : {&with_reports, &without}) {
      for (int coil = 0; coil < 176; ++coil) device->model.set_coil(coil, 0);
      for (const int coil : raised) device->model.set_coil(coil, 1);
      testing::internal::CaptureStdout();
      const bool completed = device->driver.RunRound(device->modbus());
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(completed);
    }
  }
  EXPECT_EQ(reports.checks.size(), 110u * raised_per_round.size());
  EXPECT_TRUE(transitions.checks.empty());
  ASSERT_EQ(transitions.batches.size(), reports.batches.size());
  std::size_t count = 0;
  for (std::size_t round = 0; round < reports.batches.size(); ++round) {
    const std::vector<rule_value>& expected = reports.batches[round];
    const std::vector<rule_value>& got = transitions.batches[round];
    ASSERT_EQ(got.size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, expected[i].id);
      EXPECT_EQ(got[i].name, expected[i].name);
      EXPECT_EQ(got[i].active, expected[i].active);
      EXPECT_EQ(got[i].seq, expected[i].seq);
    }
    count += got.size();
  }
  // Raised 19; raised 30; cleared 19; cleared 30.
  EXPECT_EQ(count, 4u);
}

}  // namespace
