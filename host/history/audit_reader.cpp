/*
 * Reads the audit table over a read-only SQLite connection and recomputes its hash chain. Newest,
 * Walk and Verify each hold the database mutex for their whole query, look for the table first,
 * and build entries from rows through EntryOf, which relies on the column order of kColumns.
 * Verify starts from the point retention left behind, carries the last id and hash from row to
 * row, and stops at the first entry that does not fit.
 */
#include "host/history/audit_reader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "host/history/audit_chain.h"

namespace smd {

namespace {

constexpr int kReadBusyTimeoutMs = 2000;

// EntryOf reads these columns by position, so the order here and the indexes there must change
// together.
constexpr char kColumns[] =
    "SELECT id, epoch, time, kind, path, name, origin, unit, unit_name, what, code, payload,"
    " value_before, value_after, result, refers_to, previous_hash, hash FROM audit";

std::string Text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  // SQLite gives a null pointer for a NULL column, and a std::string must not be built from one.
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// An entry as stored; a kind the host does not know keeps its text in
// `what`, so the check still sees it altered.
AuditEntry EntryOf(sqlite3_stmt* row, bool& known_kind) {
  AuditEntry entry;
  entry.id = static_cast<std::uint64_t>(sqlite3_column_int64(row, 0));
  entry.epoch = sqlite3_column_int64(row, 1);
  entry.time = Text(row, 2);
  // An unrecognised kind leaves entry.kind at its default, so the flag is the only sign of it;
  // Verify uses it, Newest and Walk ignore it.
  const std::optional<AuditKind> kind = AuditKindNamed(Text(row, 3));
  known_kind = kind.has_value();
  if (kind) entry.kind = *kind;
  entry.who = {Text(row, 4), Text(row, 5), Text(row, 6)};
  // sqlite3_column_int64 reads NULL as 0, so the type is tested first to keep "no unit" apart from
  // unit 0; the code column below needs the same.
  if (sqlite3_column_type(row, 7) != SQLITE_NULL) {
    entry.unit = static_cast<std::uint32_t>(sqlite3_column_int64(row, 7));
  }
  entry.unit_name = Text(row, 8);
  entry.what = Text(row, 9);
  if (sqlite3_column_type(row, 10) != SQLITE_NULL) entry.code = sqlite3_column_int(row, 10);
  entry.payload = Text(row, 11);
  entry.before = Text(row, 12);
  entry.after = Text(row, 13);
  entry.result = Text(row, 14);
  entry.refers_to = static_cast<std::uint64_t>(sqlite3_column_int64(row, 15));
  entry.previous_hash = Text(row, 16);
  entry.hash = Text(row, 17);
  return entry;
}

// A size_t above the signed maximum would turn negative in the cast, and SQLite takes a negative
// LIMIT as no limit; such values are held at the maximum instead.
sqlite3_int64 Limit(std::size_t limit) {
  return static_cast<sqlite3_int64>(
      std::min<std::uint64_t>(limit, std::numeric_limits<sqlite3_int64>::max()));
}

}  // namespace

struct AuditReader::Database {
  // SQLite usually hands out a handle even when opening fails, so this also closes the one left by
  // a failed Open; closing null does nothing.
  ~Database() { sqlite3_close(handle); }
  std::mutex mutex;
  sqlite3* handle = nullptr;
};

AuditReader::AuditReader(std::unique_ptr<Database> database) : db_(std::move(database)) {}
AuditReader::~AuditReader() = default;

std::unique_ptr<AuditReader> AuditReader::Open(const std::string& path, std::string& error) {
  struct stat status {};
  // Asked first so that a missing file is reported with the system's own reason.
  if (stat(path.c_str(), &status) != 0) {
    error = "cannot open the history " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto db = std::make_unique<Database>();
  const bool ok =
      sqlite3_open_v2(path.c_str(), &db->handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db->handle, kReadBusyTimeoutMs) == SQLITE_OK;
  if (!ok) {
    // The handle is null only when SQLite could not allocate it, and then there is no connection
    // to ask for a message.
    error = "cannot open the history " + path + ": " +
            (db->handle != nullptr ? sqlite3_errmsg(db->handle) : "out of memory");
    return nullptr;
  }
  return std::unique_ptr<AuditReader>(new AuditReader(std::move(db)));
}

// Takes no lock itself: its callers already hold the mutex, which is not recursive.
bool AuditReader::HasTrail() {
  sqlite3_stmt* query = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db_->handle,
                         "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'audit'", -1,
                         &query, nullptr) == SQLITE_OK) {
    found = sqlite3_step(query) == SQLITE_ROW;
  }
  sqlite3_finalize(query);
  return found;
}

bool AuditReader::Newest(const AuditQuery& query, std::vector<AuditEntry>& out,
                         std::string& error) {
  std::lock_guard<std::mutex> lock(db_->mutex);
  out.clear();
  if (!HasTrail()) return true;
  // An unbound parameter is NULL in SQLite, so leaving ?1 unbound switches the unit filter off.
  // The times compare as text, which matches time order because the format is of fixed width with
  // the largest part first.
  const std::string sql = std::string(kColumns) +
                          " WHERE (?1 IS NULL OR unit = ?1) AND time BETWEEN ?2 AND ?3"
                          " ORDER BY id DESC LIMIT ?4";
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db_->handle, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_->handle);
    return false;
  }
  if (query.unit) sqlite3_bind_int64(select, 1, *query.unit);
  sqlite3_bind_text(select, 2, query.from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(select, 3, query.to.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(select, 4, Limit(query.limit));
  int step = SQLITE_ROW;
  bool known = true;
  while ((step = sqlite3_step(select)) == SQLITE_ROW) out.push_back(EntryOf(select, known));
  // On a read error `out` keeps the rows read so far, and the false result is what tells the
  // caller they are incomplete.
  if (step != SQLITE_DONE) error = sqlite3_errmsg(db_->handle);
  sqlite3_finalize(select);
  return step == SQLITE_DONE;
}

bool AuditReader::Walk(const std::string& from, const std::string& to,
                       const std::function<bool(const AuditEntry&)>& each, std::string& error) {
  std::lock_guard<std::mutex> lock(db_->mutex);
  if (!HasTrail()) return true;
  const std::string sql = std::string(kColumns) + " WHERE time BETWEEN ?1 AND ?2 ORDER BY id";
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db_->handle, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_->handle);
    return false;
  }
  sqlite3_bind_text(select, 1, from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(select, 2, to.c_str(), -1, SQLITE_TRANSIENT);
  int step = SQLITE_ROW;
  bool known = true;
  while ((step = sqlite3_step(select)) == SQLITE_ROW) {
    // `each` runs with the mutex held, so it must not call back into this reader.
    if (!each(EntryOf(select, known))) {
      // Stopping early is no failure: DONE makes the method return true and leaves `error` alone.
      step = SQLITE_DONE;
      break;
    }
  }
  if (step != SQLITE_DONE) error = sqlite3_errmsg(db_->handle);
  sqlite3_finalize(select);
  return step == SQLITE_DONE;
}

namespace {

// Where the chain starts: after the last entry retention took, or at the
// beginning.
bool ChainStart(sqlite3* handle, std::uint64_t& last_id, std::string& last_hash) {
  last_id = 0;
  last_hash = kAuditChainStart;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT last_id, last_hash FROM audit_pruned WHERE id = 1", -1,
                         &query, nullptr) != SQLITE_OK) {
    return false;
  }
  // No row means nothing was pruned yet, and the chain is expected to begin at id 1 after the
  // start hash.
  if (sqlite3_step(query) == SQLITE_ROW) {
    last_id = static_cast<std::uint64_t>(sqlite3_column_int64(query, 0));
    last_hash = Text(query, 1);
  }
  sqlite3_finalize(query);
  return true;
}

// What is wrong with `entry` as the one after `last_id` with `last_hash`;
// "" when it holds.
std::string FaultOf(const AuditEntry& entry, bool known_kind, std::uint64_t last_id,
                    const std::string& last_hash) {
  // Ids run without gaps, so this is tested before the hash to tell a removed entry from a changed
  // one. After id 7, entry 9 reports 8 as missing, and entry 12 reports 8 to 11.
  if (entry.id != last_id + 1) {
    return entry.id == last_id + 2
               ? "the entry before it (" + std::to_string(last_id + 1) + ") is missing"
               : "the entries before it (" + std::to_string(last_id + 1) + " to " +
                     std::to_string(entry.id - 1) + ") are missing";
  }
  // The hash covers the kind's name, and entry.kind holds only a default here, so hashing could
  // not settle anything.
  if (!known_kind) return "altered";
  // Hashed over the hash carried from the row before, not over the one this row names; the named
  // one only serves below to tell the two faults apart.
  if (AuditHash(last_hash, entry) == entry.hash) return "";
  // Its own hash holds over the hash it names, but that is not the one
  // before: the entry before was rewritten and its hash made again.
  if (entry.previous_hash != last_hash && AuditHash(entry.previous_hash, entry) == entry.hash) {
    return "it does not follow the entry before it (" + std::to_string(last_id) +
           "), which was altered and its hash made again";
  }
  return "altered";
}

}  // namespace

bool AuditReader::Verify(AuditCheck& check, std::string& error) {
  std::lock_guard<std::mutex> lock(db_->mutex);
  check = AuditCheck{};
  if (!HasTrail()) return true;
  std::uint64_t last_id = 0;
  std::string last_hash;
  sqlite3_stmt* select = nullptr;
  const std::string sql = std::string(kColumns) + " ORDER BY id";
  // Either step may fail; both leave their message on the connection, and `select` is still null
  // then, so nothing needs finalizing.
  if (!ChainStart(db_->handle, last_id, last_hash) ||
      sqlite3_prepare_v2(db_->handle, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_->handle);
    return false;
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(select)) == SQLITE_ROW) {
    bool known = true;
    const AuditEntry entry = EntryOf(select, known);
    const std::string fault = FaultOf(entry, known, last_id, last_hash);
    if (!fault.empty()) {
      check.holds = false;
      check.broken_id = entry.id;
      check.broken_time = entry.time;
      check.fault = fault;
      // Later entries are not judged, since without a sound predecessor there is nothing to check
      // them against. The broken entry is not counted in `checked`.
      break;
    }
    ++check.checked;
    last_id = entry.id;
    last_hash = entry.hash;
  }
  // ROW here means the loop was left at a broken entry: the reading itself worked, so the result
  // is true and the fault is in `check`.
  const bool read = step == SQLITE_DONE || step == SQLITE_ROW;
  if (!read) error = sqlite3_errmsg(db_->handle);
  sqlite3_finalize(select);
  return read;
}

}  // namespace smd
