// The audit trail in a history file: entries written in the order they were
// recorded with the ids Record() gave, the chain that `smdhost
// --verify-audit` checks (an altered row and a deleted row found and
// named), retention that cuts the chain at its start without breaking it,
// and a history written before the trail existed gaining its tables.
#include "host/history/audit_trail.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/history/audit_chain.h"
#include "host/history/audit_reader.h"
#include "host/history/history_store.h"
#include "host_test_support.h"

namespace {

using host_test::RunHost;

class AuditTrailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::path(::testing::TempDir()) /
             ("audit-" + std::to_string(getpid()) + ".db"))
                .string();
    Remove();
  }
  void TearDown() override { Remove(); }
  void Remove() {
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
  }

  // Three commands to unit 7, each with its result, written and closed.
  void WriteSixEntries() {
    std::string error;
    auto trail = smd::AuditTrail::Open(path_, {}, {}, error);
    ASSERT_NE(trail, nullptr) << error;
    trail->Start();
    for (int i = 0; i < 3; ++i) {
      smd::AuditEntry command;
      command.who = {"http", "admin", "192.0.2.7"};
      command.unit = 7;
      command.unit_name = "CRAC-7";
      command.what = "Supply air set point to " + std::to_string(20 + i) + " °C";
      command.code = 106;
      command.payload = "1400";
      const std::uint64_t id = trail->Record(command);
      smd::AuditEntry result = command;
      result.kind = smd::AuditKind::kCommandResult;
      result.refers_to = id;
      result.result = "done (rc 0, result 1)";
      trail->Record(result);
    }
    trail->Finish();
    EXPECT_EQ(trail->lost(), 0u);
  }

  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  std::vector<smd::AuditEntry> Newest(smd::AuditQuery query = {}) {
    std::string error;
    auto reader = smd::AuditReader::Open(path_, error);
    std::vector<smd::AuditEntry> entries;
    if (reader == nullptr) {
      ADD_FAILURE() << error;
      return entries;
    }
    query.from = "0000-01-01 00:00:00";
    query.to = "9999-12-31 23:59:59";
    EXPECT_TRUE(reader->Newest(query, entries, error)) << error;
    return entries;
  }

  std::string path_;
};

TEST_F(AuditTrailTest, EntriesComeBackNewestFirstEachResultPointingAtItsCommand) {
  WriteSixEntries();
  const std::vector<smd::AuditEntry> entries = Newest();
  ASSERT_EQ(entries.size(), 6u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const smd::AuditEntry& entry = entries[i];
    EXPECT_EQ(entry.id, 6 - i);
    const bool result = entry.id % 2 == 0;
    EXPECT_EQ(entry.kind, result ? smd::AuditKind::kCommandResult : smd::AuditKind::kCommand);
    EXPECT_EQ(entry.refers_to, result ? entry.id - 1 : 0);
    EXPECT_EQ(entry.who.name, "admin");
    EXPECT_EQ(entry.who.from, "192.0.2.7");
    EXPECT_EQ(entry.unit, 7u);
    EXPECT_EQ(entry.time.size(), 19u);
    // Each follows the one before it in the chain.
    if (i + 1 < entries.size()) {
      EXPECT_EQ(entry.previous_hash, entries[i + 1].hash);
    }
  }
  smd::AuditQuery other_unit;
  other_unit.unit = 8;
  EXPECT_TRUE(Newest(other_unit).empty());
  smd::AuditQuery two;
  two.limit = 2;
  ASSERT_EQ(Newest(two).size(), 2u);
}

TEST_F(AuditTrailTest, AReopenedTrailGoesOnWithTheIdsAndTheChain) {
  WriteSixEntries();
  WriteSixEntries();
  ASSERT_EQ(Newest().size(), 12u);
  EXPECT_EQ(Newest().front().id, 12u);
  const host_test::Exit verified = RunHost({"--verify-audit", path_});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("12 entries checked"), std::string::npos) << verified.out;
}

// What `smdhost --verify-audit` says of a trail tampered with by another
// program: the first broken entry, with its id, its time and what is wrong.
TEST_F(AuditTrailTest, VerifyAuditNamesTheFirstAlteredOrMissingEntry) {
  const struct {
    const char* title;
    const char* tamper;  // SQL; "" for none
    int status;
    const char* said;
  } kCases[] = {
      {"untouched", "", 0, "6 entries checked"},
      {"a value changed", "UPDATE audit SET what = 'Switch on' WHERE id = 3", 1, "audit entry 3 ("},
      {"a result changed", "UPDATE audit SET result = 'refused' WHERE id = 4", 1,
       "): altered; 3 entries before it hold"},
      {
          "a row deleted",
          "DELETE FROM audit WHERE id = 4",
          1,
          "audit entry 5 (",
      },
      {"the first row deleted", "DELETE FROM audit WHERE id = 1", 1,
       "the entry before it (1) is missing"},
      {"two rows deleted", "DELETE FROM audit WHERE id IN (2, 3)", 1,
       "the entries before it (2 to 3) are missing"},
      {"a stored hash changed", "UPDATE audit SET hash = 'f00d' WHERE id = 2", 1,
       "audit entry 2 ("},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    Remove();
    WriteSixEntries();
    if (*c.tamper != '\0') Sql(c.tamper);
    const host_test::Exit verified = RunHost({"--verify-audit", path_});
    EXPECT_EQ(verified.status, c.status) << verified.out << verified.err;
    EXPECT_NE((verified.out + verified.err).find(c.said), std::string::npos)
        << verified.out << verified.err;
  }
  // Whoever rewrites an entry and makes its hash again is found at the
  // entry after it, which still names the old hash.
  Remove();
  WriteSixEntries();
  std::vector<smd::AuditEntry> entries = Newest();
  smd::AuditEntry second = entries[entries.size() - 2];
  ASSERT_EQ(second.id, 2u);
  second.result = "refused";
  Sql("UPDATE audit SET result = 'refused', hash = '" +
      smd::AuditHash(second.previous_hash, second) + "' WHERE id = 2");
  const host_test::Exit rewritten = RunHost({"--verify-audit", path_});
  EXPECT_EQ(rewritten.status, 1);
  EXPECT_NE(rewritten.err.find("audit entry 3 ("), std::string::npos) << rewritten.err;
  EXPECT_NE(rewritten.err.find("the entry before it (2), which was altered"), std::string::npos)
      << rewritten.err;
  // The deleted row is named as missing from the entry after it.
  Remove();
  WriteSixEntries();
  Sql("DELETE FROM audit WHERE id = 4");
  const host_test::Exit verified = RunHost({"--verify-audit", path_});
  EXPECT_NE(verified.err.find("the entry before it (4) is missing"), std::string::npos)
      << verified.err;
}

TEST_F(AuditTrailTest, RetentionCutsTheChainAtItsStartAndTheRestStillVerifies) {
  WriteSixEntries();
  // Entries 1..3 are made older than the cut; 4.. stay.
  Sql("UPDATE audit SET epoch = 1000 WHERE id <= 3");
  {
    std::string error;
    auto trail = smd::AuditTrail::Open(path_, {}, {}, error);
    ASSERT_NE(trail, nullptr) << error;
    EXPECT_EQ(trail->Prune(2000, 2, error), 2u) << error;  // a window of two
    EXPECT_EQ(trail->Prune(2000, 2, error), 1u) << error;
    EXPECT_EQ(trail->Prune(2000, 2, error), 0u) << error;
    smd::AuditEntry reload;
    reload.kind = smd::AuditKind::kReload;
    EXPECT_EQ(trail->Record(reload), 7u);
  }
  ASSERT_EQ(Newest().size(), 4u);
  EXPECT_EQ(Newest().back().id, 4u);
  // The epochs changed above are gone with their rows: the rest holds.
  const host_test::Exit verified = RunHost({"--verify-audit", path_});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("4 entries checked"), std::string::npos) << verified.out;
  // Taking the new first entry out is still seen.
  Sql("DELETE FROM audit WHERE id = 4");
  const host_test::Exit broken = RunHost({"--verify-audit", path_});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("audit entry 5"), std::string::npos) << broken.err;
}

// Another program holding the file's write lock past the trail's end: the
// entries are counted lost and said once, not silently dropped.
TEST_F(AuditTrailTest, EntriesTheDatabaseNeverTookAreCountedLostAndSaid) {
  std::string error;
  std::vector<std::string> notices;
  smd::AuditTrailOptions options;
  options.drain_limit = std::chrono::milliseconds(0);
  auto trail = smd::AuditTrail::Open(
      path_, [&notices](const std::string& text) { notices.push_back(text); }, options, error);
  ASSERT_NE(trail, nullptr) << error;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  smd::AuditEntry reload;
  reload.kind = smd::AuditKind::kReload;
  trail->Record(reload);
  trail->Record(reload);
  trail->Finish();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(trail->lost(), 2u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("audit: 2 entries could not be written"), std::string::npos)
      << notices[0];
}

// A history written before the trail existed (the statements of that
// schema, with rows) opens, keeps its rows and gains the trail's tables.
TEST_F(AuditTrailTest, AnOlderHistoryOpensAndGainsTheTrail) {
  Sql("CREATE TABLE records(id INTEGER PRIMARY KEY, device INTEGER NOT NULL,"
      " type INTEGER NOT NULL, time TEXT NOT NULL, data BLOB NOT NULL);"
      "CREATE TABLE alarms(id INTEGER PRIMARY KEY, device INTEGER NOT NULL,"
      " alarm_id TEXT NOT NULL, name TEXT NOT NULL, active INTEGER NOT NULL, time TEXT NOT NULL);"
      "CREATE TABLE units(device INTEGER PRIMARY KEY, site TEXT NOT NULL, bus TEXT NOT NULL,"
      " slave INTEGER NOT NULL, plugin TEXT NOT NULL);"
      "INSERT INTO alarms(device, alarm_id, name, active, time)"
      " VALUES(7, 'a1', 'High temperature', 1, '2026-01-02 03:04:05');");
  // Before it gained them, it reads as an empty trail that holds.
  EXPECT_TRUE(Newest().empty());
  const host_test::Exit before = RunHost({"--verify-audit", path_});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("0 entries checked"), std::string::npos) << before.out;

  std::string error;
  auto store = smd::HistoryStore::Open(path_, error);
  ASSERT_NE(store, nullptr) << error;
  {
    auto trail = smd::AuditTrail::Open(path_, {}, {}, error);
    ASSERT_NE(trail, nullptr) << error;
    smd::AuditEntry reload;
    reload.kind = smd::AuditKind::kReload;
    EXPECT_EQ(trail->Record(reload), 1u);
  }
  EXPECT_EQ(Newest().size(), 1u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM alarms", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

}  // namespace
