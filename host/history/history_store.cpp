#include "host/history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

namespace smd {

namespace {

// Opening may meet a writer that is creating the file's tables.
constexpr int kOpenBusyTimeoutMs = 2000;
// A save waits this long for another writer's lock before it reports kBusy;
// the history writer retries on its own thread, so polling never waits.
constexpr int kSaveBusyTimeoutMs = 250;

constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS records("
    " id INTEGER PRIMARY KEY, device INTEGER NOT NULL, type INTEGER NOT NULL,"
    " time TEXT NOT NULL, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS alarms("
    " id INTEGER PRIMARY KEY, device INTEGER NOT NULL, alarm_id TEXT NOT NULL,"
    " name TEXT NOT NULL, active INTEGER NOT NULL, time TEXT NOT NULL);";

// A site's trend samples, and the indexes that keep its readers' queries
// (one unit's trend or alarms over a span of time) from scanning the table.
constexpr char kSiteSchema[] =
    "CREATE TABLE IF NOT EXISTS trends("
    " id INTEGER PRIMARY KEY, device INTEGER, key TEXT, time TEXT, value REAL);"
    "CREATE INDEX IF NOT EXISTS trends_by_device_key_time ON trends(device, key, time);"
    "CREATE INDEX IF NOT EXISTS alarms_by_device_time ON alarms(device, time);"
    "CREATE TABLE IF NOT EXISTS acknowledgements("
    " id INTEGER PRIMARY KEY, device INTEGER NOT NULL, alarm_id TEXT NOT NULL,"
    " raised TEXT NOT NULL, by TEXT NOT NULL, note TEXT NOT NULL, time TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS acknowledgements_by_alarm"
    " ON acknowledgements(device, alarm_id, raised);";

constexpr char kInsertRecord[] =
    "INSERT INTO records(device, type, time, data) VALUES(?1, ?2, ?3, ?4)";
constexpr char kInsertAlarm[] =
    "INSERT INTO alarms(device, alarm_id, name, active, time) VALUES(?1, ?2, ?3, ?4, ?5)";

// A site's alarms may carry why the host cleared them.
constexpr char kInsertAlarmWithReason[] =
    "INSERT INTO alarms(device, alarm_id, name, active, time, reason) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)";

constexpr char kInsertAcknowledgement[] =
    "INSERT INTO acknowledgements(device, alarm_id, raised, by, note, time)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6)";

constexpr char kInsertTrend[] =
    "INSERT INTO trends(device, key, time, value) VALUES(?1, ?2, ?3, ?4)";

// Indexed by HistoryStore::Table.
constexpr const char* kTableNames[] = {"records", "alarms", "trends", "acknowledgements"};
static_assert(std::size(kTableNames) ==
              static_cast<std::size_t>(HistoryStore::Table::kAcknowledgements) + 1);

bool IsBusy(int code) {
  const int primary = code & 0xFF;  // extended result codes keep the primary one in the low byte
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

struct HistoryStore::Database {
  ~Database() {
    sqlite3_finalize(insert_record);
    sqlite3_finalize(insert_alarm);
    sqlite3_finalize(insert_trend);
    sqlite3_finalize(insert_alarm_with_reason);
    sqlite3_finalize(insert_place);
    sqlite3_finalize(insert_acknowledgement);
    sqlite3_close(handle);
  }
  sqlite3* handle = nullptr;
  sqlite3_stmt* insert_record = nullptr;
  sqlite3_stmt* insert_alarm = nullptr;
  sqlite3_stmt* insert_trend = nullptr;              // once KeepTrends() made the table
  sqlite3_stmt* insert_alarm_with_reason = nullptr;  // the same
  sqlite3_stmt* insert_place = nullptr;              // once DescribeUnits() made the units table
  sqlite3_stmt* insert_acknowledgement = nullptr;    // once KeepTrends() made the table
};

HistoryStore::HistoryStore(std::unique_ptr<Database> database) : db_(std::move(database)) {}

HistoryStore::~HistoryStore() = default;

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, std::string& error) {
  auto db = std::make_unique<Database>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  bool ok = sqlite3_open_v2(path.c_str(), &db->handle, flags, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_busy_timeout(db->handle, kOpenBusyTimeoutMs) == SQLITE_OK;
  ok = ok && sqlite3_exec(db->handle, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok &&
       sqlite3_prepare_v2(db->handle, kInsertRecord, -1, &db->insert_record, nullptr) == SQLITE_OK;
  ok = ok &&
       sqlite3_prepare_v2(db->handle, kInsertAlarm, -1, &db->insert_alarm, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_busy_timeout(db->handle, kSaveBusyTimeoutMs) == SQLITE_OK;
  if (!ok) {
    error = "cannot open the history " + path + ": " +
            (db->handle != nullptr ? sqlite3_errmsg(db->handle) : "out of memory");
    return nullptr;
  }
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db)));
}

bool HistoryStore::DescribeUnits(const std::vector<UnitPlace>& units, std::string& error) {
  sqlite3* handle = db_->handle;
  bool ok = sqlite3_exec(handle,
                         "CREATE TABLE IF NOT EXISTS units("
                         " device INTEGER PRIMARY KEY, site TEXT NOT NULL, bus TEXT NOT NULL,"
                         " slave INTEGER NOT NULL, plugin TEXT NOT NULL);"
                         "BEGIN IMMEDIATE",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok && (db_->insert_place != nullptr ||
              sqlite3_prepare_v2(handle,
                                 "INSERT OR REPLACE INTO units(device, site, bus, slave, plugin)"
                                 " VALUES(?1, ?2, ?3, ?4, ?5)",
                                 -1, &db_->insert_place, nullptr) == SQLITE_OK);
  for (const UnitPlace& unit : units) ok = ok && Insert(unit);
  ok = ok && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) return true;
  error = std::string("cannot describe the site's units in the history: ") + sqlite3_errmsg(handle);
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return false;
}

bool HistoryStore::Insert(const HistoryPlace& place) {
  sqlite3_stmt* insert = db_->insert_place;
  if (insert == nullptr) return false;  // a single unit's history has no units table
  sqlite3_bind_int64(insert, 1, place.device);
  sqlite3_bind_text(insert, 2, place.site.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, place.bus.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 4, place.slave);
  sqlite3_bind_text(insert, 5, place.plugin.c_str(), -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

bool HistoryStore::KeepTrends(std::string& error) {
  sqlite3* handle = db_->handle;
  if (db_->insert_trend != nullptr) return true;
  if (sqlite3_exec(handle, kSiteSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
      AddAlarmReasons() &&
      sqlite3_prepare_v2(handle, kInsertTrend, -1, &db_->insert_trend, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(handle, kInsertAlarmWithReason, -1, &db_->insert_alarm_with_reason,
                         nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(handle, kInsertAcknowledgement, -1, &db_->insert_acknowledgement,
                         nullptr) == SQLITE_OK) {
    return true;
  }
  error = std::string("cannot make the history's trends table: ") + sqlite3_errmsg(handle);
  return false;
}

// Files written before alarms had a reason get the column, empty in their
// rows.
bool HistoryStore::AddAlarmReasons() {
  sqlite3_stmt* query = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db_->handle,
                         "SELECT 1 FROM pragma_table_info('alarms') WHERE name = 'reason'", -1,
                         &query, nullptr) != SQLITE_OK) {
    return false;
  }
  found = sqlite3_step(query) == SQLITE_ROW;
  sqlite3_finalize(query);
  return found || sqlite3_exec(db_->handle, "ALTER TABLE alarms ADD COLUMN reason TEXT", nullptr,
                               nullptr, nullptr) == SQLITE_OK;
}

bool HistoryStore::HasTable(const char* name) {
  sqlite3_stmt* query = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db_->handle,
                         "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1,
                         &query, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(query, 1, name, -1, SQLITE_STATIC);
    found = sqlite3_step(query) == SQLITE_ROW;
  }
  sqlite3_finalize(query);
  return found;
}

bool HistoryStore::Insert(const HistoryRecord& record) {
  sqlite3_stmt* insert = db_->insert_record;
  sqlite3_bind_int64(insert, 1, record.device);
  sqlite3_bind_int(insert, 2, record.type);
  sqlite3_bind_text(insert, 3, record.time.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert, 4, record.data.data(), static_cast<int>(record.data.size()),
                    SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

bool HistoryStore::Insert(const HistoryAlarm& alarm) {
  const bool with_reason = !alarm.reason.empty() && db_->insert_alarm_with_reason != nullptr;
  sqlite3_stmt* insert = with_reason ? db_->insert_alarm_with_reason : db_->insert_alarm;
  if (with_reason) sqlite3_bind_text(insert, 6, alarm.reason.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 1, alarm.device);
  sqlite3_bind_text(insert, 2, alarm.alarm_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, alarm.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 4, alarm.active ? 1 : 0);
  sqlite3_bind_text(insert, 5, alarm.time.c_str(), -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

bool HistoryStore::Insert(const HistoryTrend& trend) {
  sqlite3_stmt* insert = db_->insert_trend;
  if (insert == nullptr) return false;  // a single unit's history keeps no trends
  sqlite3_bind_int64(insert, 1, trend.device);
  sqlite3_bind_text(insert, 2, trend.key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, trend.time.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(insert, 4, trend.value);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

bool HistoryStore::Insert(const HistoryAcknowledgement& acknowledgement) {
  sqlite3_stmt* insert = db_->insert_acknowledgement;
  if (insert == nullptr) return false;  // a single unit's history keeps none
  sqlite3_bind_int64(insert, 1, acknowledgement.device);
  sqlite3_bind_text(insert, 2, acknowledgement.alarm_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, acknowledgement.raised.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 4, acknowledgement.by.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 5, acknowledgement.note.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 6, acknowledgement.time.c_str(), -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

SaveOutcome HistoryStore::Save(const HistoryBatch& batch, std::string& error) {
  sqlite3* handle = db_->handle;
  if (!batch.trends.empty() && db_->insert_trend == nullptr) {
    error = "the history has no trends table";
    return SaveOutcome::kFailed;
  }
  if (!batch.acknowledgements.empty() && db_->insert_acknowledgement == nullptr) {
    error = "the history has no acknowledgements table";
    return SaveOutcome::kFailed;
  }
  if (!batch.places.empty() && db_->insert_place == nullptr) {
    error = "the history has no units table";
    return SaveOutcome::kFailed;
  }
  // IMMEDIATE takes the write lock at once: a busy database shows here,
  // before anything is inserted, and never half way through.
  bool ok = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const HistoryRecord& record : batch.records) ok = ok && Insert(record);
  for (const HistoryAlarm& alarm : batch.alarms) ok = ok && Insert(alarm);
  for (const HistoryTrend& trend : batch.trends) ok = ok && Insert(trend);
  for (const HistoryPlace& place : batch.places) ok = ok && Insert(place);
  for (const HistoryAcknowledgement& acknowledgement : batch.acknowledgements) {
    ok = ok && Insert(acknowledgement);
  }
  ok = ok && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) return SaveOutcome::kSaved;

  const int code = sqlite3_extended_errcode(handle);
  error = sqlite3_errmsg(handle);
  // Whatever part of the batch went in goes out again.
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return IsBusy(code) ? SaveOutcome::kBusy : SaveOutcome::kFailed;
}

// Rows go in as time goes on, so the oldest rows by id are the oldest by
// time. Looking at a window of them needs no index on time (records and
// alarms keep their form, and an index on every record's time would cost
// each round's insert) and never holds the write lock for a scan of the
// whole table. A row dated later than rows after it (the clock was set
// back) stays until it is old itself, and may hold back the rows after it
// until then.
HistoryStore::Pruned HistoryStore::PruneOldest(Table table, const std::string& before,
                                               std::size_t window, std::string& error) {
  Pruned pruned;
  const char* name = kTableNames[static_cast<std::size_t>(table)];
  if (!HasTable(name)) return pruned;
  const std::string sql = std::string("DELETE FROM ") + name +
                          " WHERE id IN (SELECT id FROM (SELECT id, time FROM " + name +
                          " ORDER BY id LIMIT ?2) WHERE time < ?1)";
  sqlite3* handle = db_->handle;
  sqlite3_stmt* prune = nullptr;
  bool ok = sqlite3_prepare_v2(handle, sql.c_str(), -1, &prune, nullptr) == SQLITE_OK;
  if (ok) {
    const auto limit = static_cast<sqlite3_int64>(
        std::min<std::uint64_t>(window, std::numeric_limits<sqlite3_int64>::max()));
    sqlite3_bind_text(prune, 1, before.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(prune, 2, limit);
    ok = sqlite3_step(prune) == SQLITE_DONE;
  }
  if (ok) {
    pruned.rows = static_cast<std::size_t>(sqlite3_changes(handle));
  } else {
    const int code = sqlite3_extended_errcode(handle);
    error = sqlite3_errmsg(handle);
    pruned.outcome = IsBusy(code) ? SaveOutcome::kBusy : SaveOutcome::kFailed;
  }
  sqlite3_finalize(prune);
  return pruned;
}

}  // namespace smd
