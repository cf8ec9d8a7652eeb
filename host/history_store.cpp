#include "history_store.h"

#include <sqlite3.h>

#include <utility>

namespace smd {

namespace {

constexpr int kBusyTimeoutMs = 2000;

constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS records("
    " id INTEGER PRIMARY KEY, device INTEGER NOT NULL, type INTEGER NOT NULL,"
    " time TEXT NOT NULL, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS alarms("
    " id INTEGER PRIMARY KEY, device INTEGER NOT NULL, alarm_id TEXT NOT NULL,"
    " name TEXT NOT NULL, active INTEGER NOT NULL, time TEXT NOT NULL);";

constexpr char kInsertRecord[] =
    "INSERT INTO records(device, type, time, data) VALUES(?1, ?2, ?3, ?4)";
constexpr char kInsertAlarm[] =
    "INSERT INTO alarms(device, alarm_id, name, active, time) VALUES(?1, ?2, ?3, ?4, ?5)";

}  // namespace

struct HistoryStore::Database {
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

HistoryStore::~HistoryStore() { Commit(); }

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, std::string& error) {
  auto db = std::make_unique<Database>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  bool ok = sqlite3_open_v2(path.c_str(), &db->handle, flags, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_busy_timeout(db->handle, kBusyTimeoutMs) == SQLITE_OK;
  ok = ok && sqlite3_exec(db->handle, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok &&
       sqlite3_prepare_v2(db->handle, kInsertRecord, -1, &db->insert_record, nullptr) == SQLITE_OK;
  ok = ok &&
       sqlite3_prepare_v2(db->handle, kInsertAlarm, -1, &db->insert_alarm, nullptr) == SQLITE_OK;
  if (!ok) {
    error = "cannot open the history " + path + ": " +
            (db->handle != nullptr ? sqlite3_errmsg(db->handle) : "out of memory");
    return nullptr;
  }
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db)));
}

bool HistoryStore::Fail(const char* what) {
  last_error_ = std::string(what) + ": " + sqlite3_errmsg(db_->handle);
  return false;
}

bool HistoryStore::Begin() {
  if (in_transaction_) return true;
  if (sqlite3_exec(db_->handle, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("begin");
  }
  in_transaction_ = true;
  return true;
}

bool HistoryStore::Commit() {
  if (!in_transaction_) return true;
  in_transaction_ = false;
  if (sqlite3_exec(db_->handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("commit");
    sqlite3_exec(db_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool HistoryStore::SaveRecord(std::uint32_t device, int type, const std::string& time,
                              const unsigned char* data, unsigned int length) {
  if (!Begin()) return false;
  sqlite3_stmt* insert = db_->insert_record;
  sqlite3_bind_int64(insert, 1, device);
  sqlite3_bind_int(insert, 2, type);
  sqlite3_bind_text(insert, 3, time.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert, 4, data, static_cast<int>(length), SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  if (!done) Fail("saving a record");
  sqlite3_reset(insert);
  return done;
}

bool HistoryStore::SaveAlarm(std::uint32_t device, const std::string& alarm_id,
                             const std::string& name, bool active, const std::string& time) {
  if (!Begin()) return false;
  sqlite3_stmt* insert = db_->insert_alarm;
  sqlite3_bind_int64(insert, 1, device);
  sqlite3_bind_text(insert, 2, alarm_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 4, active ? 1 : 0);
  sqlite3_bind_text(insert, 5, time.c_str(), -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  if (!done) Fail("saving an alarm");
  sqlite3_reset(insert);
  return done;
}

}  // namespace smd
