#include "host/history/history_reader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "host/system/local_time.h"

namespace smd {

namespace {

// A reader waits this long for the writer's checkpoint or a schema change
// before it reports the history as unreadable; a client asks again.
constexpr int kReadBusyTimeoutMs = 2000;

// Both over the indexes a site's history has, oldest first.
constexpr char kTrendQuery[] =
    "SELECT time, value FROM trends WHERE device = ?1 AND key = ?2 AND time BETWEEN ?3 AND ?4"
    " ORDER BY time, id LIMIT ?5";
constexpr char kAlarmQuery[] =
    "SELECT time, alarm_id, name, active, id FROM alarms WHERE device = ?1"
    " AND time BETWEEN ?2 AND ?3 ORDER BY time, id";
// The transition of the same point just before or after one: a clearing's
// raising, a raising's clearing.
constexpr char kEarlierQuery[] =
    "SELECT time, active FROM alarms WHERE device = ?1 AND alarm_id = ?2 AND id < ?3"
    " ORDER BY id DESC LIMIT 1";
constexpr char kLaterQuery[] =
    "SELECT time, active FROM alarms WHERE device = ?1 AND alarm_id = ?2 AND id > ?3"
    " ORDER BY id LIMIT 1";
// The first stands: a later one (another host's, a race) changes nothing.
constexpr char kAcknowledgementQuery[] =
    "SELECT by, note, time FROM acknowledgements WHERE device = ?1 AND alarm_id = ?2"
    " AND raised = ?3 ORDER BY id LIMIT 1";
constexpr char kAcknowledgementsTableQuery[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'acknowledgements'";
constexpr char kSampleQuery[] =
    "SELECT time, value FROM trends WHERE device = ?1 AND key = ?2 AND time BETWEEN ?3 AND ?4"
    " ORDER BY time, id";
constexpr char kTrendsTableQuery[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'trends'";

std::string Text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

sqlite3_int64 Limit(std::size_t limit) {
  return static_cast<sqlite3_int64>(
      std::min<std::uint64_t>(limit, std::numeric_limits<sqlite3_int64>::max()));
}

// The neighbouring transition's time when it is of the other kind (a
// raising's clearing, a clearing's raising); nothing otherwise.
std::optional<std::string> OtherEnd(sqlite3* handle, const char* query, std::uint32_t device,
                                    const AlarmTransition& transition, sqlite3_int64 id) {
  sqlite3_stmt* statement = nullptr;
  std::optional<std::string> time;
  if (sqlite3_prepare_v2(handle, query, -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, device);
    sqlite3_bind_text(statement, 2, transition.alarm_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, id);
    if (sqlite3_step(statement) == SQLITE_ROW &&
        (sqlite3_column_int(statement, 1) != 0) != transition.active) {
      time = Text(statement, 0);
    }
  }
  sqlite3_finalize(statement);
  return time;
}

std::optional<HistoryAcknowledgement> AcknowledgementOf(sqlite3* handle, std::uint32_t device,
                                                        const std::string& alarm_id,
                                                        const std::string& raised) {
  sqlite3_stmt* statement = nullptr;
  std::optional<HistoryAcknowledgement> found;
  if (sqlite3_prepare_v2(handle, kAcknowledgementQuery, -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, device);
    sqlite3_bind_text(statement, 2, alarm_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, raised.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      found = HistoryAcknowledgement{
          device, alarm_id, raised, Text(statement, 0), Text(statement, 1), Text(statement, 2)};
    }
  }
  sqlite3_finalize(statement);
  return found;
}

bool HasTable(sqlite3* handle, const char* query) {
  sqlite3_stmt* statement = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(handle, query, -1, &statement, nullptr) == SQLITE_OK) {
    found = sqlite3_step(statement) == SQLITE_ROW;
  }
  sqlite3_finalize(statement);
  return found;
}

// The acknowledgement and the duration of the alarm a transition belongs
// to. A history older than acknowledgements has none to give.
void CompleteAlarm(sqlite3* handle, std::uint32_t device, sqlite3_int64 id, bool acknowledgements,
                   AlarmTransition& transition) {
  const std::optional<std::string> other =
      OtherEnd(handle, transition.active ? kLaterQuery : kEarlierQuery, device, transition, id);
  const std::optional<std::string> raised = transition.active ? transition.time : other;
  const std::optional<std::string> cleared = transition.active ? other : transition.time;
  if (raised && cleared) {
    const std::optional<std::int64_t> from = EpochOfLocalText(*raised);
    const std::optional<std::int64_t> to = EpochOfLocalText(*cleared);
    if (from && to) transition.duration = static_cast<double>(*to - *from);
  }
  if (raised && acknowledgements) {
    transition.acknowledged = AcknowledgementOf(handle, device, transition.alarm_id, *raised);
  }
}

// One key's samples, stepped through on its own statement over the
// (device, key, time) index: the keys are merged by time as they come, so
// no statement ever sorts the span.
struct KeyCursor {
  sqlite3_stmt* statement = nullptr;
  bool has_row = false;
  int step = SQLITE_DONE;

  ~KeyCursor() { sqlite3_finalize(statement); }
  bool Next() {
    step = sqlite3_step(statement);
    has_row = step == SQLITE_ROW;
    return has_row || step == SQLITE_DONE;
  }
  std::string time() const { return Text(statement, 0); }
};

// The earliest time among the cursors that have a row; empty when none has.
std::string EarliestTime(const std::vector<std::unique_ptr<KeyCursor>>& cursors) {
  std::string earliest;
  for (const auto& cursor : cursors) {
    if (!cursor->has_row) continue;
    const std::string time = cursor->time();
    if (earliest.empty() || time < earliest) earliest = time;
  }
  return earliest;
}

}  // namespace

struct HistoryReader::Database {
  ~Database() { sqlite3_close(handle); }
  std::mutex mutex;  // one call at a time on the one connection
  sqlite3* handle = nullptr;
};

HistoryReader::HistoryReader(std::unique_ptr<Database> database, std::string path)
    : db_(std::move(database)), path_(std::move(path)) {}
HistoryReader::~HistoryReader() = default;

std::unique_ptr<HistoryReader> HistoryReader::Open(const std::string& path, std::string& error) {
  // SQLite's own message for a missing file ("unable to open database
  // file") does not say which; the host makes the file when it starts.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    error = "cannot open the history " + path + ": " + std::strerror(errno) +
            (errno == ENOENT ? " (no host has written it yet)" : "");
    return nullptr;
  }
  auto db = std::make_unique<Database>();
  const bool ok =
      sqlite3_open_v2(path.c_str(), &db->handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db->handle, kReadBusyTimeoutMs) == SQLITE_OK &&
      // Reads the schema now: a file that is no database is refused here,
      // not at the first query.
      sqlite3_exec(db->handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
          SQLITE_OK;
  if (!ok) {
    error = "cannot open the history " + path + ": " +
            (db->handle != nullptr ? sqlite3_errmsg(db->handle) : "out of memory");
    return nullptr;
  }
  return std::unique_ptr<HistoryReader>(new HistoryReader(std::move(db), path));
}

bool HistoryReader::Trend(std::uint32_t device, const std::string& key, const std::string& from,
                          const std::string& to, std::size_t limit, std::vector<TrendPoint>& out,
                          std::string& error) {
  out.clear();
  std::lock_guard<std::mutex> lock(db_->mutex);
  sqlite3* handle = db_->handle;
  sqlite3_stmt* statement = nullptr;
  // A history a single unit wrote, or one older than trends, has no trends
  // table: it has no trend to give, which is no fault.
  bool ok = sqlite3_prepare_v2(handle, kTrendsTableQuery, -1, &statement, nullptr) == SQLITE_OK;
  int step = ok ? sqlite3_step(statement) : SQLITE_ERROR;
  sqlite3_finalize(statement);
  statement = nullptr;
  if (step == SQLITE_DONE) return true;
  ok = step == SQLITE_ROW &&
       sqlite3_prepare_v2(handle, kTrendQuery, -1, &statement, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(statement, 1, device);
    sqlite3_bind_text(statement, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 4, to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 5, Limit(limit));
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      out.push_back({Text(statement, 0), sqlite3_column_double(statement, 1)});
    }
    ok = step == SQLITE_DONE;
  }
  if (!ok) {
    error = std::string("cannot read the history's trends: ") + sqlite3_errmsg(handle);
    out.clear();
  }
  sqlite3_finalize(statement);
  return ok;
}

bool HistoryReader::EachSample(std::uint32_t device, const std::vector<std::string>& keys,
                               const std::string& from, const std::string& to, const SampleRow& row,
                               std::string& error) {
  std::lock_guard<std::mutex> lock(db_->mutex);
  sqlite3* handle = db_->handle;
  if (!HasTable(handle, kTrendsTableQuery)) return true;  // no trends kept: none to give
  std::vector<std::unique_ptr<KeyCursor>> cursors;
  bool ok = true;
  for (const std::string& key : keys) {
    auto& cursor = cursors.emplace_back(std::make_unique<KeyCursor>());
    ok = ok &&
         sqlite3_prepare_v2(handle, kSampleQuery, -1, &cursor->statement, nullptr) == SQLITE_OK;
    if (!ok) break;
    sqlite3_bind_int64(cursor->statement, 1, device);
    sqlite3_bind_text(cursor->statement, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(cursor->statement, 3, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(cursor->statement, 4, to.c_str(), -1, SQLITE_TRANSIENT);
    ok = cursor->Next();
  }
  std::vector<std::optional<double>> values(keys.size());
  for (std::string time; ok && !(time = EarliestTime(cursors)).empty();) {
    // Each key's sample at this time (a key sampled twice in one second
    // gives its first; the next comes with the next row).
    for (std::size_t k = 0; k < cursors.size(); ++k) {
      KeyCursor& cursor = *cursors[k];
      values[k].reset();
      if (!cursor.has_row || cursor.time() != time) continue;
      values[k] = sqlite3_column_double(cursor.statement, 1);
      ok = ok && cursor.Next();
    }
    if (ok && !row(time, values)) return true;
  }
  if (!ok) error = std::string("cannot read the history's trends: ") + sqlite3_errmsg(handle);
  return ok;
}

bool HistoryReader::Alarms(std::uint32_t device, const std::string& from, const std::string& to,
                           std::size_t limit, std::vector<AlarmTransition>& out,
                           std::string& error) {
  out.clear();
  const bool ok = EachAlarm(
      device, from, to,
      [&out, limit](const AlarmTransition& transition) {
        if (out.size() >= limit) return false;
        out.push_back(transition);
        return true;
      },
      error);
  if (!ok) out.clear();
  return ok;
}

bool HistoryReader::EachAlarm(std::uint32_t device, const std::string& from, const std::string& to,
                              const AlarmRow& row, std::string& error) {
  std::lock_guard<std::mutex> lock(db_->mutex);
  sqlite3* handle = db_->handle;
  sqlite3_stmt* statement = nullptr;
  bool ok = sqlite3_prepare_v2(handle, kAlarmQuery, -1, &statement, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(statement, 1, device);
    sqlite3_bind_text(statement, 2, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, to.c_str(), -1, SQLITE_TRANSIENT);
    const bool acknowledgements = HasTable(handle, kAcknowledgementsTableQuery);
    int step = SQLITE_ROW;
    bool wanted = true;
    while (wanted && (step = sqlite3_step(statement)) == SQLITE_ROW) {
      AlarmTransition transition{Text(statement, 0), Text(statement, 1), Text(statement, 2),
                                 sqlite3_column_int(statement, 3) != 0};
      CompleteAlarm(handle, device, sqlite3_column_int64(statement, 4), acknowledgements,
                    transition);
      wanted = row(transition);
    }
    ok = !wanted || step == SQLITE_DONE;
  }
  if (!ok) error = std::string("cannot read the history's alarms: ") + sqlite3_errmsg(handle);
  sqlite3_finalize(statement);
  return ok;
}

}  // namespace smd
