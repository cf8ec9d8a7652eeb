// Retention on a site's history: rows dated in the past are put in
// directly, and a fixed "now" is handed in. What is older than the days
// kept goes, in every table, a small batch at a time; what is not stays,
// even a row the clock dated ahead of the rows after it, until it is old
// itself. A pass takes 10,000 rows a batch and comes about once an hour. A
// database another program holds is left for a later pass, and on the
// writer's thread a pass runs as soon as the writer starts.
#include "host/history/history_retention.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "history_file_fixture.h"
#include "history_query.h"
#include "host/history/history_time.h"

namespace smd {
namespace {

using namespace std::chrono_literals;
using host_test::Query;
using host_test::Rows;

constexpr const char* kTables[] = {"records", "alarms", "trends", "acknowledgements"};

class HistoryRetentionTest : public host_test::HistoryFileTest {
 protected:
  HistoryRetentionTest() : HistoryFileTest("history-retention") {}

  void SetUp() override {
    HistoryFileTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(store_->KeepTrends(error)) << error;
  }
  // A row dated `time` in each table, for device 1.
  void Insert(const std::string& time) {
    const std::string at = "'" + time + "'";
    Other("INSERT INTO records(device, type, time, data) VALUES(1, 5156, " + at + ", x'00')");
    Other("INSERT INTO alarms(device, alarm_id, name, active, time) VALUES(1, 'a', 'b', 1, " + at +
          ")");
    Other("INSERT INTO trends(device, key, time, value) VALUES(1, 'k', " + at + ", 1.5)");
    Other("INSERT INTO acknowledgements(device, alarm_id, raised, by, note, time) VALUES(1, 'a', " +
          at + ", 'ann', '', " + at + ")");
  }
  Rows TimesIn(const char* table) {
    return Query(path_, std::string("SELECT time FROM ") + table + " ORDER BY id");
  }
};

// Thirty days kept at noon on 30 June: the limit is noon on 31 May.
TEST_F(HistoryRetentionTest, RowsOlderThanTheDaysKeptGoFromEveryTable) {
  const boost::posix_time::ptime now = boost::posix_time::time_from_string("2024-06-30 12:00:00");
  const std::vector<std::string> old{"2023-12-31 23:59:59", "2024-05-01 00:00:00",
                                     "2024-05-20 08:00:00", "2024-05-31 11:59:59"};
  const std::vector<std::string> kept{"2024-05-31 12:00:00", "2024-06-15 00:00:00",
                                      "2024-06-30 11:59:00", "2024-07-01 00:00:00"};
  for (const auto& time : old) Insert(time);
  for (const auto& time : kept) Insert(time);

  RetentionOptions options;
  options.keep_days = 30;
  options.batch_rows = 3;  // several batches per table
  HistoryRetention retention(*store_, nullptr, options);
  int steps = 1;
  while (retention.Step(now) == 0ms) {
    ASSERT_LT(++steps, 100) << "the pass does not end";
  }
  // Per table: a batch of three, one of the last old row, one finding none.
  EXPECT_EQ(steps, 3 * static_cast<int>(std::size(kTables)));

  Rows expected;
  for (const auto& time : kept) expected.push_back({time});
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(TimesIn(table), expected);
  }
}

// The clock was set back: rows saved before it are dated later than the
// rows after them. Such a row stays while the older rows behind it go, over
// several batches, and goes itself once a later pass finds it old.
TEST_F(HistoryRetentionTest, RowDatedLaterThanRowsAfterItStaysUntilItIsOld) {
  Insert("2024-06-20 00:00:00");  // before the clock went back to May
  const std::vector<std::string> after{"2024-05-01 00:00:00", "2024-05-01 00:00:01",
                                       "2024-05-01 00:00:02", "2024-05-01 00:00:03",
                                       "2024-05-01 00:00:04"};
  for (const auto& time : after) Insert(time);

  RetentionOptions options;
  options.keep_days = 30;
  options.batch_rows = 2;  // the late row is in every batch's window
  HistoryRetention retention(*store_, nullptr, options);
  const auto pass = [&](const char* now) {
    const boost::posix_time::ptime at = boost::posix_time::time_from_string(now);
    int steps = 1;
    while (retention.Step(at) == 0ms) ASSERT_LT(++steps, 100) << "the pass does not end";
  };
  pass("2024-06-15 00:00:00");
  for (const char* table : kTables) {
    EXPECT_EQ(TimesIn(table), (Rows{{"2024-06-20 00:00:00"}})) << table;
  }
  pass("2024-07-19 23:59:59");  // not yet thirty days old
  for (const char* table : kTables) EXPECT_EQ(TimesIn(table).size(), 1u) << table;
  pass("2024-07-20 00:00:01");
  for (const char* table : kTables) EXPECT_TRUE(TimesIn(table).empty()) << table;
}

// As a site runs it: 10,000 rows a transaction, so one batch leaves the
// rest of a large backlog to the next; and once a pass is through, the
// next is an hour away.
TEST_F(HistoryRetentionTest, DefaultsTakeTenThousandRowsABatchAndPassHourly) {
  constexpr int kOld = 10005;
  Other(
      "INSERT INTO records(device, type, time, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kOld) + ") SELECT 1, 5156, '2024-01-01 00:00:00', x'00' FROM n");
  Insert("2024-06-30 11:00:00");
  const boost::posix_time::ptime now = boost::posix_time::time_from_string("2024-06-30 12:00:00");
  HistoryRetention retention(*store_, nullptr, RetentionOptions{});
  const auto records = [&] { return Query(path_, "SELECT count(*) FROM records").at(0).at(0); };

  EXPECT_EQ(retention.Step(now), 0ms);
  EXPECT_EQ(records(), std::to_string(kOld + 1 - 10000));
  std::chrono::milliseconds next = 0ms;
  int steps = 1;
  while ((next = retention.Step(now)) == 0ms) ASSERT_LT(++steps, 100);
  EXPECT_EQ(records(), "1");
  EXPECT_EQ(next, std::chrono::milliseconds(1h));
}

// Another program holding the write lock stops a pass without harm; the
// pass begins again later and then gets through.
TEST_F(HistoryRetentionTest, BusyDatabaseIsTriedAgainLater) {
  const boost::posix_time::ptime now = boost::posix_time::time_from_string("2024-06-30 12:00:00");
  Insert("2024-01-01 00:00:00");
  RetentionOptions options;
  HistoryRetention retention(*store_, nullptr, options);
  Other("BEGIN IMMEDIATE");
  EXPECT_EQ(retention.Step(now), options.retry_after);
  Other("ROLLBACK");
  for (const char* table : kTables) EXPECT_EQ(TimesIn(table).size(), 1u) << table;
  int steps = 1;
  while (retention.Step(now) == 0ms) ASSERT_LT(++steps, 100);
  for (const char* table : kTables) EXPECT_TRUE(TimesIn(table).empty()) << table;
}

// Handed to the history writer, a pass runs on its thread as soon as it
// starts, with the local time then: old rows go, today's stay.
TEST_F(HistoryRetentionTest, WriterPrunesOnItsThreadFromTheStart) {
  Insert("2000-01-01 00:00:00");
  const std::string today = HistoryNow();
  Insert(today);
  HistoryWriter writer(*store_, nullptr);
  HistoryRetention retention(*store_, nullptr, RetentionOptions{});
  retention.RunOn(writer);
  writer.Start();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (TimesIn("acknowledgements").size() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  writer.Finish();
  for (const char* table : kTables) EXPECT_EQ(TimesIn(table), (Rows{{today}})) << table;
}

}  // namespace
}  // namespace smd
