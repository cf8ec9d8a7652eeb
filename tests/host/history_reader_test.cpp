// The history read back as a site's clients read it: trend samples and
// alarm transitions saved by the history writer through the store, read by
// a reader of its own by device, member and span of time; a history that is
// not there yet, and one a single unit wrote, which has no trends.
#include "host/history/history_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/history/history_store.h"
#include "host/history/history_writer.h"

namespace smd {
namespace {

class HistoryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::path(::testing::TempDir()) /
             ("history-reader-" + std::to_string(getpid()) + ".db"))
                .string();
    RemoveFiles();
  }
  void TearDown() override { RemoveFiles(); }
  void RemoveFiles() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  }

  std::unique_ptr<HistoryReader> OpenReader() {
    std::string error;
    std::unique_ptr<HistoryReader> reader = HistoryReader::Open(path_, error);
    EXPECT_NE(reader, nullptr) << error;
    return reader;
  }

  std::string path_;
};

std::vector<std::string> Times(const std::vector<TrendPoint>& points) {
  std::vector<std::string> times;
  for (const TrendPoint& point : points) times.push_back(point.time);
  return times;
}

std::vector<std::string> Times(const std::vector<AlarmTransition>& transitions) {
  std::vector<std::string> times;
  for (const AlarmTransition& transition : transitions) times.push_back(transition.time);
  return times;
}

// Two units' rounds over a few minutes, a trend sample of two members each
// minute and alarm transitions between them; the reader is opened before
// they are saved, as a web client's is while the site runs.
TEST_F(HistoryReaderTest, ReadsOneUnitsTrendAndAlarmsByInclusiveSpan) {
  std::string error;
  std::unique_ptr<HistoryStore> store = HistoryStore::Open(path_, error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_TRUE(store->KeepTrends(error)) << error;
  std::unique_ptr<HistoryReader> reader = OpenReader();
  ASSERT_NE(reader, nullptr);

  HistoryWriter writer(*store, nullptr);
  writer.Start();
  for (int minute = 0; minute < 5; ++minute) {
    const std::string time = "2024-05-06 07:0" + std::to_string(minute) + ":00";
    for (const std::uint32_t device : {1u, 2u}) {
      HistoryBatch round;
      round.records.push_back({device, 5156, time, std::vector<unsigned char>(281, 0)});
      round.trends.push_back({device, "回风温度", time, 24.0 + minute + 10.0 * (device - 1)});
      round.trends.push_back({device, "回风湿度", time, 50.0});
      if (minute % 2 == 1) {
        round.alarms.push_back({device, "602400101013", "滤网压差报警", minute == 1, time});
      }
      writer.Enqueue(std::move(round));
    }
  }
  const HistoryTotals totals = writer.Finish();
  ASSERT_EQ(totals.saved, 10u);

  const struct {
    const char* why;
    const char* from;
    const char* to;
    std::size_t limit;
    std::vector<std::string> times;
  } kTrendCases[] = {
      {"both ends inclusive",
       "2024-05-06 07:01:00",
       "2024-05-06 07:03:00",
       100,
       {"2024-05-06 07:01:00", "2024-05-06 07:02:00", "2024-05-06 07:03:00"}},
      {"the oldest up to the limit",
       "2024-05-06 00:00:00",
       "2024-05-06 23:59:59",
       2,
       {"2024-05-06 07:00:00", "2024-05-06 07:01:00"}},
      {"a span between samples", "2024-05-06 07:01:01", "2024-05-06 07:01:59", 100, {}},
      {"an empty span", "2024-05-06 07:03:00", "2024-05-06 07:01:00", 100, {}},
  };
  for (const auto& c : kTrendCases) {
    SCOPED_TRACE(c.why);
    std::vector<TrendPoint> points;
    ASSERT_TRUE(reader->Trend(1, "回风温度", c.from, c.to, c.limit, points, error)) << error;
    EXPECT_EQ(Times(points), c.times);
    // Unit 1's own values: unit 2's run ten degrees above.
    for (const TrendPoint& point : points) {
      EXPECT_DOUBLE_EQ(point.value, 24.0 + (point.time[15] - '0'));
    }
  }

  std::vector<TrendPoint> points;
  ASSERT_TRUE(reader->Trend(2, "no such member", "2024-05-06 00:00:00", "2024-05-07 00:00:00", 100,
                            points, error));
  EXPECT_TRUE(points.empty());
  ASSERT_TRUE(reader->Trend(3, "回风温度", "2024-05-06 00:00:00", "2024-05-07 00:00:00", 100,
                            points, error));
  EXPECT_TRUE(points.empty());

  std::vector<AlarmTransition> alarms;
  ASSERT_TRUE(reader->Alarms(2, "2024-05-06 07:01:00", "2024-05-06 07:03:00", 100, alarms, error))
      << error;
  EXPECT_EQ(Times(alarms),
            (std::vector<std::string>{"2024-05-06 07:01:00", "2024-05-06 07:03:00"}));
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].alarm_id, "602400101013");
  EXPECT_EQ(alarms[0].name, "滤网压差报警");
  EXPECT_TRUE(alarms[0].active);
  EXPECT_FALSE(alarms[1].active);
  ASSERT_TRUE(reader->Alarms(2, "2024-05-06 00:00:00", "2024-05-06 23:59:59", 1, alarms, error));
  EXPECT_EQ(Times(alarms), (std::vector<std::string>{"2024-05-06 07:01:00"}));
}

// A history no host has written yet is no history: the reader says so and
// which file. One written by a single unit from the command line (or by an
// older host) has alarms but no trends table: no trend, and no fault.
TEST_F(HistoryReaderTest, MissingFileIsRefusedAndATrendlessFileHasNoTrend) {
  std::string error;
  EXPECT_EQ(HistoryReader::Open(path_, error), nullptr);
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(path_)) << "a reader never makes the file";

  std::unique_ptr<HistoryStore> store = HistoryStore::Open(path_, error);
  ASSERT_NE(store, nullptr) << error;
  HistoryBatch round;
  round.alarms.push_back(
      {1, "communication-lost", "communication lost", true, "2024-05-06 07:00:00"});
  ASSERT_EQ(store->Save(round, error), SaveOutcome::kSaved) << error;

  std::unique_ptr<HistoryReader> reader = OpenReader();
  ASSERT_NE(reader, nullptr);
  std::vector<TrendPoint> points{{"stale", 1.0}};
  EXPECT_TRUE(reader->Trend(1, "回风温度", "2024-01-01 00:00:00", "2025-01-01 00:00:00", 100,
                            points, error))
      << error;
  EXPECT_TRUE(points.empty());
  std::vector<AlarmTransition> alarms;
  ASSERT_TRUE(reader->Alarms(1, "2024-01-01 00:00:00", "2025-01-01 00:00:00", 100, alarms, error))
      << error;
  EXPECT_EQ(Times(alarms), (std::vector<std::string>{"2024-05-06 07:00:00"}));
}

}  // namespace
}  // namespace smd
