// The alarm history's acknowledgements and durations, and the export's
// walk through a span: an acknowledgement saved before or after its
// alarm's raising belongs to that raising (not to a later one of the same
// point), the first one stands, the duration is the clearing's time less
// the raising's; a history written before acknowledgements existed opens
// and reads; the samples of several keys come merged by time, a key's gap
// left empty, and the walk stops when told.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "history_file_fixture.h"
#include "host/history/history_reader.h"

namespace smd {
namespace {

class AlarmHistoryTest : public host_test::HistoryFileTest {
 protected:
  AlarmHistoryTest() : HistoryFileTest("alarm-history") {}

  void Save(const HistoryBatch& batch) {
    std::string error;
    ASSERT_EQ(store_->Save(batch, error), SaveOutcome::kSaved) << error;
  }
  std::vector<AlarmTransition> Alarms() {
    std::string error;
    std::unique_ptr<HistoryReader> reader = HistoryReader::Open(path_, error);
    EXPECT_NE(reader, nullptr) << error;
    std::vector<AlarmTransition> out;
    if (reader) {
      EXPECT_TRUE(reader->Alarms(1, "2000-01-01 00:00:00", "2100-01-01 00:00:00", 100, out, error))
          << error;
    }
    return out;
  }
};

constexpr char kPoint[] = "602400101013";

HistoryAlarm Transition(bool active, const std::string& time) {
  return {1, kPoint, "滤网压差报警", active, time};
}

HistoryAcknowledgement Acknowledged(const std::string& raised, const std::string& by,
                                    const std::string& time) {
  return {1, kPoint, raised, by, "note of " + by, time};
}

TEST_F(AlarmHistoryTest, EachAlarmCarriesItsFirstAcknowledgementAndItsDuration) {
  std::string error;
  ASSERT_TRUE(store_->KeepTrends(error)) << error;
  HistoryBatch ack_first;  // saved before its raising's own batch
  ack_first.acknowledgements.push_back(
      Acknowledged("2026-03-01 10:00:00", "ann", "2026-03-01 10:00:05"));
  Save(ack_first);
  HistoryBatch rounds;
  rounds.alarms = {Transition(true, "2026-03-01 10:00:00"),
                   Transition(false, "2026-03-01 10:02:30"),
                   // Raised again: not acknowledged, still active.
                   Transition(true, "2026-03-01 11:00:00")};
  rounds.acknowledgements.push_back(
      Acknowledged("2026-03-01 10:00:00", "bob", "2026-03-01 10:01:00"));
  Save(rounds);

  const std::vector<AlarmTransition> alarms = Alarms();
  ASSERT_EQ(alarms.size(), 3u);
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(alarms[i].acknowledged);
    EXPECT_EQ(alarms[i].acknowledged->by, "ann");
    EXPECT_EQ(alarms[i].acknowledged->note, "note of ann");
    EXPECT_EQ(alarms[i].acknowledged->time, "2026-03-01 10:00:05");
    EXPECT_EQ(alarms[i].duration, std::optional<double>(150));
  }
  EXPECT_FALSE(alarms[2].acknowledged);
  EXPECT_FALSE(alarms[2].duration);
}

// A raising whose host stopped before it cleared has no clearing: the
// next transition of the point is another raising, and neither end gets a
// duration from the other alarm's clearing.
TEST_F(AlarmHistoryTest, ARaisingWithoutItsClearingHasNoDuration) {
  std::string error;
  ASSERT_TRUE(store_->KeepTrends(error)) << error;
  HistoryBatch rounds;
  rounds.alarms = {Transition(true, "2026-03-01 10:00:00"), Transition(true, "2026-03-01 12:00:00"),
                   Transition(false, "2026-03-01 12:00:10")};
  Save(rounds);
  const std::vector<AlarmTransition> alarms = Alarms();
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_FALSE(alarms[0].duration);
  EXPECT_EQ(alarms[1].duration, std::optional<double>(10));
  EXPECT_EQ(alarms[2].duration, std::optional<double>(10));
}

// The file as a host before acknowledgements left it: the tables of that
// time, no acknowledgements table. It reads, and a site's store opening it
// adds the table.
TEST_F(AlarmHistoryTest, AHistoryWrittenBeforeAcknowledgementsOpensAndReads) {
  store_.reset();
  Other(
      "DROP TABLE IF EXISTS acknowledgements;"
      "CREATE TABLE IF NOT EXISTS trends(id INTEGER PRIMARY KEY, device INTEGER, key TEXT,"
      " time TEXT, value REAL);"
      "ALTER TABLE alarms ADD COLUMN reason TEXT;"
      "INSERT INTO alarms(device, alarm_id, name, active, time) VALUES"
      " (1, '602400101013', 'x', 1, '2026-03-01 10:00:00'),"
      " (1, '602400101013', 'x', 0, '2026-03-01 10:00:20');");
  std::vector<AlarmTransition> alarms = Alarms();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_FALSE(alarms[0].acknowledged);
  EXPECT_EQ(alarms[1].duration, std::optional<double>(20));

  std::string error;
  store_ = HistoryStore::Open(path_, error);
  ASSERT_NE(store_, nullptr) << error;
  ASSERT_TRUE(store_->KeepTrends(error)) << error;
  HistoryBatch later;
  later.acknowledgements.push_back(
      Acknowledged("2026-03-01 10:00:00", "ann", "2026-03-01 10:00:05"));
  Save(later);
  alarms = Alarms();
  ASSERT_TRUE(alarms[1].acknowledged);
  EXPECT_EQ(alarms[1].acknowledged->by, "ann");
}

TEST_F(AlarmHistoryTest, SamplesOfSeveralKeysComeMergedByTimeAndTheWalkStopsWhenTold) {
  std::string error;
  ASSERT_TRUE(store_->KeepTrends(error)) << error;
  HistoryBatch samples;
  for (int minute = 0; minute < 4; ++minute) {
    const std::string time = "2026-03-01 10:0" + std::to_string(minute) + ":00";
    samples.trends.push_back({1, "a", time, 1.0 + minute});
    if (minute != 2) samples.trends.push_back({1, "b", time, 10.0 + minute});  // b misses one
    samples.trends.push_back({2, "a", time, 99});                              // another unit
  }
  Save(samples);
  std::unique_ptr<HistoryReader> reader = HistoryReader::Open(path_, error);
  ASSERT_NE(reader, nullptr) << error;
  struct Row {
    std::string time;
    std::vector<std::optional<double>> values;
  };
  std::vector<Row> rows;
  std::size_t wanted = 100;
  const auto take = [&](const std::string& time, const std::vector<std::optional<double>>& v) {
    rows.push_back({time, v});
    return rows.size() < wanted;
  };
  ASSERT_TRUE(
      reader->EachSample(1, {"b", "a"}, "2026-03-01 10:01:00", "2026-03-01 10:03:00", take, error))
      << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].time, "2026-03-01 10:01:00");
  EXPECT_EQ(rows[0].values, (std::vector<std::optional<double>>{11.0, 2.0}));
  EXPECT_EQ(rows[1].values, (std::vector<std::optional<double>>{std::nullopt, 3.0}));
  EXPECT_EQ(rows[2].values, (std::vector<std::optional<double>>{13.0, 4.0}));

  rows.clear();
  wanted = 2;
  ASSERT_TRUE(
      reader->EachSample(1, {"a"}, "2000-01-01 00:00:00", "2100-01-01 00:00:00", take, error));
  EXPECT_EQ(rows.size(), 2u);
}

}  // namespace
}  // namespace smd
