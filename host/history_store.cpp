/*
 * Keeps records and alarm transitions through one SQLite connection, with two insert statements
 * prepared once and reused for each batch. Open creates the tables before it prepares those
 * statements, since they compile against them. Save puts a whole batch in one transaction and
 * commits it or rolls it back, telling a lock held elsewhere from other failures so that the
 * caller can retry. DescribeUnits fills its own table in a transaction too, with a statement that
 * lives only for the call.
 */
#include "history_store.h"

#include <sqlite3.h>

#include <utility>

namespace smd {

namespace {

// Opening may meet a writer that is creating the file's tables.
constexpr int kOpenBusyTimeoutMs = 2000;
// A save waits this long for another writer's lock before it reports kBusy;
// the history writer retries on its own thread, so polling never waits.
constexpr int kSaveBusyTimeoutMs = 250;

// Run at each open: WAL mode stays with the file, but synchronous belongs to the connection. IF
// NOT EXISTS leaves existing tables and their rows alone.
constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS records("
    " id INTEGER PRIMARY KEY, device INTEGER NOT NULL, type INTEGER NOT NULL,"
    " time TEXT NOT NULL, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS alarms("
    " id INTEGER PRIMARY KEY, device INTEGER NOT NULL, alarm_id TEXT NOT NULL,"
    " name TEXT NOT NULL, active INTEGER NOT NULL, time TEXT NOT NULL);";

// The id is left out, so SQLite assigns the INTEGER PRIMARY KEY itself.
constexpr char kInsertRecord[] =
    "INSERT INTO records(device, type, time, data) VALUES(?1, ?2, ?3, ?4)";
constexpr char kInsertAlarm[] =
    "INSERT INTO alarms(device, alarm_id, name, active, time) VALUES(?1, ?2, ?3, ?4, ?5)";

bool IsBusy(int code) {
  // For example SQLITE_BUSY_SNAPSHOT is 517, or 0x205, and its low byte 5 is SQLITE_BUSY.
  const int primary = code & 0xFF;  // extended result codes keep the primary one in the low byte
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

struct HistoryStore::Database {
  // Statements go before the connection, because sqlite3_close refuses to close while any is left.
  // Null pointers are harmless to these calls, so a Database that Open filled only in part is
  // cleaned up here as well.
  ~Database() {
    sqlite3_finalize(insert_record);
    sqlite3_finalize(insert_alarm);
    sqlite3_close(handle);
  }
  sqlite3* handle = nullptr;
  sqlite3_stmt* insert_record = nullptr;
  sqlite3_stmt* insert_alarm = nullptr;
};

HistoryStore::HistoryStore(std::unique_ptr<Database> database) : db_(std::move(database)) {}

HistoryStore::~HistoryStore() = default;

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, std::string& error) {
  auto db = std::make_unique<Database>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // Each step runs only if those before it worked, so the message below belongs to the first
  // failure.
  bool ok = sqlite3_open_v2(path.c_str(), &db->handle, flags, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_busy_timeout(db->handle, kOpenBusyTimeoutMs) == SQLITE_OK;
  ok = ok && sqlite3_exec(db->handle, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok &&
       sqlite3_prepare_v2(db->handle, kInsertRecord, -1, &db->insert_record, nullptr) == SQLITE_OK;
  ok = ok &&
       sqlite3_prepare_v2(db->handle, kInsertAlarm, -1, &db->insert_alarm, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_busy_timeout(db->handle, kSaveBusyTimeoutMs) == SQLITE_OK;
  if (!ok) {
    // SQLite usually gives a handle even when opening fails, and the handle carries the message.
    // It is null only when there was no memory for it. The text is copied before `db` closes the
    // handle on return.
    error = "cannot open the history " + path + ": " +
            (db->handle != nullptr ? sqlite3_errmsg(db->handle) : "out of memory");
    return nullptr;
  }
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db)));
}

// Rows of devices not in `units` stay as they were; if a device is listed twice, the later entry
// stands.
bool HistoryStore::DescribeUnits(const std::vector<UnitPlace>& units, std::string& error) {
  sqlite3* handle = db_->handle;
  sqlite3_stmt* insert = nullptr;
  // The table is created and committed on its own before BEGIN, so a later rollback undoes the
  // rows but keeps the table.
  bool ok = sqlite3_exec(handle,
                         "CREATE TABLE IF NOT EXISTS units("
                         " device INTEGER PRIMARY KEY, site TEXT NOT NULL, bus TEXT NOT NULL,"
                         " slave INTEGER NOT NULL, plugin TEXT NOT NULL);"
                         "BEGIN IMMEDIATE",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_prepare_v2(handle,
                                "INSERT OR REPLACE INTO units(device, site, bus, slave, plugin)"
                                " VALUES(?1, ?2, ?3, ?4, ?5)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (const UnitPlace& unit : units) {
    if (!ok) break;
    sqlite3_bind_int64(insert, 1, unit.device);
    sqlite3_bind_text(insert, 2, unit.site.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, unit.bus.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, unit.slave);
    sqlite3_bind_text(insert, 5, unit.plugin.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  // Also reached when the prepare failed or never ran; finalizing null does nothing.
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) return true;
  error = std::string("cannot describe the site's units in the history: ") + sqlite3_errmsg(handle);
  // Autocommit is off only inside a transaction, so nothing is rolled back when BEGIN itself
  // failed or SQLite has already undone the transaction.
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return false;
}

bool HistoryStore::Insert(const HistoryRecord& record) {
  sqlite3_stmt* insert = db_->insert_record;
  sqlite3_bind_int64(insert, 1, record.device);
  sqlite3_bind_int(insert, 2, record.type);
  sqlite3_bind_text(insert, 3, record.time.c_str(), -1, SQLITE_TRANSIENT);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement keeps no pointer into the
  // record after this call.
  sqlite3_bind_blob(insert, 4, record.data.data(), static_cast<int>(record.data.size()),
                    SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  // Needed after a failed step too: the statement is shared with later batches and takes new
  // bindings only once it is reset.
  sqlite3_reset(insert);
  return done;
}

bool HistoryStore::Insert(const HistoryAlarm& alarm) {
  sqlite3_stmt* insert = db_->insert_alarm;
  sqlite3_bind_int64(insert, 1, alarm.device);
  sqlite3_bind_text(insert, 2, alarm.alarm_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, alarm.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 4, alarm.active ? 1 : 0);
  sqlite3_bind_text(insert, 5, alarm.time.c_str(), -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

SaveOutcome HistoryStore::Save(const HistoryBatch& batch, std::string& error) {
  sqlite3* handle = db_->handle;
  // IMMEDIATE takes the write lock at once: a busy database shows here,
  // before anything is inserted, and never half way through.
  bool ok = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  // After the first failure the remaining inserts and the COMMIT are skipped, which leaves that
  // failure as the connection's last error.
  for (const HistoryRecord& record : batch.records) ok = ok && Insert(record);
  for (const HistoryAlarm& alarm : batch.alarms) ok = ok && Insert(alarm);
  ok = ok && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) return SaveOutcome::kSaved;

  // Code and message are read before the ROLLBACK, which would replace them with its own result.
  const int code = sqlite3_extended_errcode(handle);
  error = sqlite3_errmsg(handle);
  // Whatever part of the batch went in goes out again.
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return IsBusy(code) ? SaveOutcome::kBusy : SaveOutcome::kFailed;
}

}  // namespace smd
