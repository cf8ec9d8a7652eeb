// The history file itself: a round's batch lands whole or not at all. A
// second connection plays the other writer that holds the lock, or the
// fault that refuses one alarm half way through a batch.
#include "host/history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "history_file_fixture.h"

namespace smd {
namespace {

class HistoryStoreTest : public host_test::HistoryFileTest {
 protected:
  HistoryStoreTest() : HistoryFileTest("history-store") {}

  int Count(const char* table) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    int count = -1;
    if (sqlite3_prepare_v2(other_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    return count;
  }
};

// One round: its record, a transition of the unit, and the host's own.
HistoryBatch Round() {
  HistoryBatch batch;
  batch.records.push_back({1, 5156, "2024-05-06 07:08:09", std::vector<unsigned char>(281, 0xA5)});
  batch.alarms.push_back({1, "602400101013", "滤网压差报警", true, "2024-05-06 07:08:09"});
  batch.alarms.push_back({1, "communication-lost", "communication lost", false, "2024-05-06"});
  return batch;
}

TEST_F(HistoryStoreTest, BatchIsSavedWhole) {
  std::string error;
  ASSERT_EQ(store_->Save(Round(), error), SaveOutcome::kSaved) << error;
  EXPECT_EQ(Count("records"), 1);
  EXPECT_EQ(Count("alarms"), 2);
}

// A site says where its devices sit; a later run of a changed site replaces
// what it said of the same device. A file only ever written by a single unit
// has no such table.
TEST_F(HistoryStoreTest, SiteUnitsAreDescribedOncePerDevice) {
  EXPECT_EQ(Count("units"), -1);
  std::string error;
  ASSERT_TRUE(store_->DescribeUnits(
      {{4, "room-a", "rs485-1", 1, "ventorq.so"}, {5, "room-a", "rs485-1", 2, "ventorq.so"}},
      error))
      << error;
  ASSERT_TRUE(store_->DescribeUnits({{5, "room-a", "gateway", 7, "ventorq.so"}}, error)) << error;
  EXPECT_EQ(Count("units"), 2);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other_, "SELECT bus, slave FROM units WHERE device = 5", -1,
                               &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "gateway");
  EXPECT_EQ(sqlite3_column_int(statement, 1), 7);
  sqlite3_finalize(statement);
}

// What stops a batch leaves nothing of it behind, says whether another try
// is worth it, and once it is gone the same batch goes in whole.
TEST_F(HistoryStoreTest, NothingOfAStoppedBatchStays) {
  struct Case {
    const char* name;
    const char* obstruct;  // on the other connection
    const char* clear;
    SaveOutcome outcome;
  };
  const Case kCases[] = {
      {"another writer holds the lock", "BEGIN IMMEDIATE", "ROLLBACK", SaveOutcome::kBusy},
      {"the second alarm is refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON alarms WHEN NEW.alarm_id = 'communication-lost'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "DROP TRIGGER refuse", SaveOutcome::kFailed},
  };
  int saved = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Other(c.obstruct);
    std::string error;
    EXPECT_EQ(store_->Save(Round(), error), c.outcome);
    EXPECT_FALSE(error.empty());
    Other(c.clear);
    EXPECT_EQ(Count("records"), saved);
    EXPECT_EQ(Count("alarms"), 2 * saved);

    ASSERT_EQ(store_->Save(Round(), error), SaveOutcome::kSaved) << error;
    ++saved;
    EXPECT_EQ(Count("records"), saved);
    EXPECT_EQ(Count("alarms"), 2 * saved);
  }
}

}  // namespace
}  // namespace smd
