// The per-round report of the 110 alarm points to the host's alarm service.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition_support.h"
#include "alarm_points_file.h"

namespace {

using testing_support::Bench;
using testing_support::DeviceTest;
using testing_support::ParseJson;

using Point = testing_support::DocumentedAlarmPoint;

// The documented points, read once.
const std::vector<Point>& Points() {
  // A function-local static, so the file is read on the first call and later calls get the same
  // vector. A read that failed stays empty for the whole run, so the tests assert the size of 110
  // before they index it.
  static const std::vector<Point> points = testing_support::DocumentedAlarmPoints();
  return points;
}

// The transcription itself, against what the documentation says in words:
// 110 points numbered in order, scheme 1 identifiers rising by 1 from
// "602400101001", and the coils 0..175 without the 66 that belong to no
// point, each once.
TEST(AlarmCheck, TheDocumentedTableIsWhole) {
  const std::vector<Point>& points = Points();
  ASSERT_EQ(points.size(), 110u) << "tests/data/alarm_points.tsv is missing or malformed";
  std::vector<int> coils;
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].number, static_cast<int>(i) + 1);
    // Worked row: i = 12 gives number 13 and identifier 602400101013, the one
    // OnlyChangesOfStateAreCounted expects for coil 19. The LL keeps the sum in 64 bits, since the
    // base does not fit in 32.
    EXPECT_EQ(points[i].scheme1_id, std::to_string(602400101001LL + static_cast<long long>(i)));
    coils.push_back(points[i].coil);
  }
  std::vector<int> expected;
  // The ranges hold 5, 7, 7, 4 and 32 coils and the single values another 11, which makes 66 and
  // leaves 110 of the 176.
  const auto pointless = [](int c) {
    return (c >= 2 && c <= 6) || c == 14 || c == 15 || c == 50 || c == 60 || c == 66 ||
           c == 67 || (c >= 80 && c <= 86) || (c >= 88 && c <= 94) || c == 111 || c == 115 ||
           c == 116 || c == 118 || (c >= 121 && c <= 124) || (c >= 128 && c <= 159) || c == 164;
  };
  for (int c = 0; c < 176; ++c) {
    if (!pointless(c)) expected.push_back(c);
  }
  // Comparing the vectors checks the order too: coils must rise with the point number. Coils 2 to
  // 6, 14 and 15 are skipped, for example, so coil 19 is the 13th entry and belongs to point 13.
  EXPECT_EQ(coils, expected);
}

// Passes b_mode as JSON text, so "-1" arrives as a string and not as a number. The lines the
// device prints while being configured are captured and dropped. GoogleTest allows one stdout
// capture at a time, so a caller must not have one open.
void Configure(Bench& bench, const std::string& b_mode) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(bench.Configure(1, ParseJson(R"({"appSetting":{"b_mode":")" + b_mode + "\"}}")));
  testing::internal::GetCapturedStdout();
}

// Runs one round and drops its output. A round that does not complete is recorded as a failure,
// but the caller goes on, so callers still check the number of reports before indexing them.
void RunQuietRound(Bench& bench) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(bench.RunRound());
  testing::internal::GetCapturedStdout();
}

TEST(AlarmCheck, EachSchemeReportsEveryPointInOrderWithItsIdentifier) {
  for (const int scheme : {1, 2}) {
    SCOPED_TRACE("scheme " + std::to_string(scheme));
    Bench bench;
    Configure(bench, std::to_string(scheme));
    RunQuietRound(bench);
    const std::vector<smd::ThresholdCheck>& checks = bench.recorder.checks;
    ASSERT_EQ(checks.size(), 110u);
    ASSERT_EQ(Points().size(), 110u);
    for (std::size_t i = 0; i < 110; ++i) {
      const Point& point = Points()[i];
      SCOPED_TRACE("point " + std::to_string(point.number));
      const std::string id = scheme == 1 ? point.scheme1_id : point.scheme2_id;
      EXPECT_EQ(checks[i].kind, 2);
      EXPECT_EQ(checks[i].id, id);
      EXPECT_EQ(checks[i].id2, id);
      EXPECT_EQ(checks[i].name, point.name);
      EXPECT_EQ(checks[i].name2, point.name);
      // No coil has been set on this fresh bench, so a point reported active here would have taken
      // its state from somewhere other than its coil.
      EXPECT_FALSE(checks[i].active);
      EXPECT_EQ(checks[i].seq, point.number);
    }
    // The counter ends one past the last point: it stands at 1 before the first report and moves
    // on by one for each of the 110. OtherSchemesReportNothing sees it still at 1.
    EXPECT_EQ(smd::DeviceAccess::AlarmSeq(*bench.device), 111);
  }
}

TEST(AlarmCheck, EachCoilRaisesOnlyItsOwnPoint) {
  // Every coil of the alarm block set alone: a point's coil raises exactly
  // that point, the 66 coils without a point raise nothing.
  Bench bench;
  // Counts the coils that raised no point. The bench is never configured, so this also shows that
  // a device reports all points without any b_mode.
  int unassigned = 0;
  for (int coil = 0; coil < 176; ++coil) {
    SCOPED_TRACE("coil " + std::to_string(coil));
    bench.model.set_coil(coil, 1);
    // Drops the reports of the previous coil's round; otherwise the 110 expected below would be
    // mixed with older ones.
    bench.recorder.Clear();
    RunQuietRound(bench);
    // Cleared right after the round, so that the next pass again has exactly one coil set.
    bench.model.set_coil(coil, 0);
    ASSERT_EQ(bench.recorder.checks.size(), 110u);
    ASSERT_EQ(Points().size(), 110u);
    int active = 0;
    for (std::size_t i = 0; i < 110; ++i) {
      const bool own = Points()[i].coil == coil;
      EXPECT_EQ(bench.recorder.checks[i].active, own) << "point " << Points()[i].number;
      active += bench.recorder.checks[i].active;
    }
    // Adds 1 when no point was active: coil 2 counts, coil 19 does not because it raises point 13.
    unassigned += active == 0;
  }
  EXPECT_EQ(unassigned, 66);
}

TEST(AlarmCheck, AnyNonZeroByteIsActive) {
  struct Case {
    int coil;
    std::uint8_t value;
    int point;  // the one active point, 0 for none
    const char* name;
  };
  // The values 2 and 255 show that the whole byte is tested and not just its lowest bit or
  // equality with 1. Coils 2 and 164 feed no point, so even 255 must raise nothing.
  const Case cases[] = {
      {19, 1, 13, "滤网压差报警"}, {28, 1, 22, "送风机1故障"},   {51, 1, 44, "KD7034通讯故障"},
      {19, 2, 13, "滤网压差报警"}, {28, 255, 22, "送风机1故障"}, {2, 1, 0, ""},
      {164, 255, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("coil " + std::to_string(c.coil) + " = " + std::to_string(c.value));
    Bench bench;
    bench.model.set_coil(c.coil, c.value);
    RunQuietRound(bench);
    ASSERT_EQ(bench.recorder.checks.size(), 110u);
    for (const smd::ThresholdCheck& check : bench.recorder.checks) {
      // Sequence numbers start at 1, so a case with point 0 matches no report and expects all of
      // them inactive.
      const bool expected = static_cast<int>(check.seq) == c.point;
      EXPECT_EQ(check.active, expected) << check.name;
      if (expected) {
        EXPECT_EQ(check.name, c.name);
      }
    }
  }
}

TEST(AlarmCheck, OtherSchemesReportNothing) {
  for (const char* scheme : {"0", "3", "-1", "4"}) {
    SCOPED_TRACE(std::string("scheme ") + scheme);
    Bench bench;
    Configure(bench, scheme);
    // Sets a coil that does have a point, so a scheme that wrongly reported would have an active
    // alarm to show.
    bench.model.set_coil(19, 1);
    RunQuietRound(bench);
    EXPECT_TRUE(bench.recorder.checks.empty());
    EXPECT_EQ(smd::DeviceAccess::AlarmSeq(*bench.device), 1);
    EXPECT_EQ(bench.recorder.records.size(), 1u);  // the round itself still completes
  }
}

class AlarmTransitions : public DeviceTest {};

TEST_F(AlarmTransitions, OnlyChangesOfStateAreCounted) {
  struct Case {
    const char* what;
    std::uint8_t coil19;
    const char* line;
    std::size_t batch;
  };
  // The rows depend on their order: they run on one device, and each is judged against the state
  // the row before left. The first counts as a change because the point starts out clear.
  const Case rounds[] = {
      {"point goes active", 1, "rvSize is 1\n", 1},
      {"point stays active", 1, "rvSize is 0\n", 0},
      {"point clears", 0, "rvSize is 1\n", 1},
      {"point stays clear", 0, "rvSize is 0\n", 0},
  };
  for (const Case& c : rounds) {
    SCOPED_TRACE(c.what);
    model_.set_coil(19, c.coil19);
    recorder_.Clear();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    // The host gets a batch every round, even an empty one, so its size and not its presence tells
    // whether something changed.
    ASSERT_EQ(recorder_.batches.size(), 1u);
    ASSERT_EQ(recorder_.batches[0].size(), c.batch);
    if (c.batch == 1) {
      EXPECT_EQ(recorder_.batches[0][0].id, "602400101013");
      EXPECT_EQ(recorder_.batches[0][0].active, c.coil19 != 0);
      EXPECT_EQ(recorder_.batches[0][0].seq, 13);
    }
  }
}

}  // namespace
