/*
 * Queues audit entries in memory and has one thread write them in batches, each batch a single
 * SQLite transaction whose rows are chained by hash. Record gives out ids under mutex_, Run takes
 * the whole queue and hands it to WriteWithRetry, and between batches it prunes old entries.
 * mutex_ guards the queue, ids, counters and flags; the connection and last_hash_ are used without
 * it, so only one thread may write at a time. Open must restore the chain's end before anything is
 * recorded, and Finish drains the queue before the connection is closed.
 */
#include "host/history/audit_trail.h"

#include <sqlite3.h>

#include <utility>

#include "host/history/audit_chain.h"
#include "host/system/local_time.h"

namespace smd {

namespace {

constexpr int kOpenBusyTimeoutMs = 2000;
// The history writer shares the file: a write waits this long for its lock
// before it is tried again.
constexpr int kWriteBusyTimeoutMs = 250;

// The CHECK allows audit_pruned a single row, so each prune replaces the former chain start.
constexpr char kAuditSchema[] =
    "CREATE TABLE IF NOT EXISTS audit("
    " id INTEGER PRIMARY KEY, epoch INTEGER NOT NULL, time TEXT NOT NULL, kind TEXT NOT NULL,"
    " path TEXT NOT NULL, name TEXT NOT NULL, origin TEXT NOT NULL,"
    " unit INTEGER, unit_name TEXT NOT NULL, what TEXT NOT NULL, code INTEGER,"
    " payload TEXT NOT NULL, value_before TEXT NOT NULL, value_after TEXT NOT NULL,"
    " result TEXT NOT NULL, refers_to INTEGER NOT NULL,"
    " previous_hash TEXT NOT NULL, hash TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS audit_by_unit ON audit(unit, id);"
    "CREATE TABLE IF NOT EXISTS audit_pruned("
    " id INTEGER PRIMARY KEY CHECK (id = 1), last_id INTEGER NOT NULL, last_hash TEXT NOT NULL);";

constexpr char kInsert[] =
    "INSERT INTO audit(id, epoch, time, kind, path, name, origin, unit, unit_name, what, code,"
    " payload, value_before, value_after, result, refers_to, previous_hash, hash)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

// Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xFF is 5, SQLITE_BUSY.
bool IsBusy(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void Bind(sqlite3_stmt* statement, int column, const std::string& text) {
  // TRANSIENT makes SQLite copy the text at once, so a temporary string may be passed in.
  sqlite3_bind_text(statement, column, text.c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

struct AuditTrail::Database {
  ~Database() {
    // The statement goes first, as sqlite3_close refuses a connection that still has statements
    // open.
    sqlite3_finalize(insert);
    sqlite3_close(handle);
  }
  sqlite3* handle = nullptr;
  sqlite3_stmt* insert = nullptr;
};

AuditTrail::AuditTrail(std::unique_ptr<Database> db, Notice notice, AuditTrailOptions options)
    : db_(std::move(db)), notice_(std::move(notice)), options_(options) {}

AuditTrail::~AuditTrail() { Finish(); }

// The last entry written (or the last one retention took) is where the
// chain and the ids go on.
static bool ReadChainEnd(sqlite3* handle, std::uint64_t& last_id, std::string& last_hash) {
  last_id = 0;
  last_hash = kAuditChainStart;
  // The order matters, as a later row overrides an earlier one. With 500 pruned last and entries
  // up to 620, the chain goes on from 620; with the audit table emptied by retention, it goes on
  // from 500 and ids are not used again.
  const char* queries[] = {"SELECT last_id, last_hash FROM audit_pruned WHERE id = 1",
                           "SELECT id, hash FROM audit ORDER BY id DESC LIMIT 1"};
  for (const char* sql : queries) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &query, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(query) == SQLITE_ROW) {
      last_id = static_cast<std::uint64_t>(sqlite3_column_int64(query, 0));
      last_hash = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
    }
    sqlite3_finalize(query);
  }
  return true;
}

std::unique_ptr<AuditTrail> AuditTrail::Open(const std::string& path, Notice notice,
                                             AuditTrailOptions options, std::string& error) {
  auto db = std::make_unique<Database>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  bool ok = sqlite3_open_v2(path.c_str(), &db->handle, flags, nullptr) == SQLITE_OK;
  // Opening may wait longer for the lock than a write does; the short wait is set once the tables
  // and the chain's end are dealt with.
  ok = ok && sqlite3_busy_timeout(db->handle, kOpenBusyTimeoutMs) == SQLITE_OK;
  ok = ok && sqlite3_exec(db->handle, kAuditSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_prepare_v2(db->handle, kInsert, -1, &db->insert, nullptr) == SQLITE_OK;
  std::uint64_t last_id = 0;
  std::string last_hash;
  ok = ok && ReadChainEnd(db->handle, last_id, last_hash);
  ok = ok && sqlite3_busy_timeout(db->handle, kWriteBusyTimeoutMs) == SQLITE_OK;
  if (!ok) {
    error = "cannot open the audit trail in " + path + ": " +
            (db->handle != nullptr ? sqlite3_errmsg(db->handle) : "out of memory");
    return nullptr;
  }
  std::unique_ptr<AuditTrail> trail(new AuditTrail(std::move(db), std::move(notice), options));
  // Set without the lock, as no thread runs and no caller has the trail yet. After a last id of 41
  // the next entry gets 42.
  trail->last_hash_ = last_hash;
  trail->next_id_ = last_id + 1;
  return trail;
}

void AuditTrail::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call, or one after Finish, starts no thread.
  if (thread_.joinable() || finishing_) return;
  thread_ = std::thread([this] { Run(); });
}

std::uint64_t AuditTrail::Record(AuditEntry entry) {
  const WallTime now = WallNow();
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids begin at 1, so 0 tells the caller that nothing was recorded.
  if (finished_) return 0;
  // The id is given and the entry queued under one lock, so the queue is in id order, as the chain
  // requires.
  entry.id = next_id_++;
  entry.epoch = now.epoch;
  entry.time = now.text;
  const std::uint64_t id = entry.id;
  if (queue_.size() >= options_.capacity) {
    queue_.pop_front();
    ++lost_;
  }
  queue_.push_back(std::move(entry));
  changed_.notify_all();
  return id;
}

std::uint64_t AuditTrail::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

void AuditTrail::Run() {
  // Due at once, so old entries are pruned on the first turn rather than one interval after the
  // start.
  auto next_prune = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // Wakes for entries, for Finish, or when the next prune is due, whichever comes first.
    changed_.wait_until(lock, next_prune, [this] { return finishing_ || !queue_.empty(); });
    std::deque<AuditEntry> entries;
    // The whole queue is taken in one swap and the lock let go, so Record never waits while the
    // database is written.
    entries.swap(queue_);
    const bool finishing = finishing_;
    lock.unlock();
    if (!entries.empty()) WriteWithRetry(std::move(entries));
    // Skipped while finishing, so that a long prune does not hold up the stop.
    if (!finishing && std::chrono::steady_clock::now() >= next_prune) {
      PruneOld();
      next_prune = std::chrono::steady_clock::now() + options_.prune_every;
    }
    lock.lock();
    // `finishing` was read before the write, so anything queued meanwhile gets another turn before
    // the thread ends.
    if (finishing && queue_.empty()) return;
  }
}

// Retries the batch as a whole until it is committed or given up. A busy database is tried again
// without limit in normal running, but only until drain_deadline_ once Finish was called; any
// other error gives up at once. Later entries wait in the queue meanwhile, which keeps their
// order.
void AuditTrail::WriteWithRetry(std::deque<AuditEntry> entries) {
  std::string error;
  while (true) {
    bool busy = false;
    if (Write(entries, busy, error)) {
      std::lock_guard<std::mutex> lock(mutex_);
      failing_ = false;
      return;
    }
    bool give_up = !busy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      give_up = give_up || (finishing_ && std::chrono::steady_clock::now() >= drain_deadline_);
      if (give_up) {
        lost_ += entries.size();
        // The entries are counted as lost each time, but the notice is given only for the first
        // failure until a write succeeds again.
        if (failing_) return;
        failing_ = true;
      }
    }
    if (give_up) {
      // Called after the lock is released, so a notice may use Record() or lost() without
      // deadlock.
      if (notice_) {
        notice_("audit: " + std::to_string(entries.size()) + " entries could not be written (" +
                error + ")");
      }
      return;
    }
    std::this_thread::sleep_for(options_.retry_pause);
  }
}

bool AuditTrail::Write(const std::deque<AuditEntry>& entries, bool& busy, std::string& error) {
  sqlite3* handle = db_->handle;
  sqlite3_stmt* insert = db_->insert;
  // A working copy: last_hash_ moves on only after COMMIT, so a retry after a rollback chains from
  // the same place.
  std::string hash = last_hash_;
  // IMMEDIATE takes the write lock up front, so another writer is met here and not halfway through
  // the batch.
  bool ok = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const AuditEntry& entry : entries) {
    if (!ok) break;
    const std::string previous = hash;
    hash = AuditHash(previous, entry);
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(entry.id));
    sqlite3_bind_int64(insert, 2, entry.epoch);
    Bind(insert, 3, entry.time);
    Bind(insert, 4, AuditKindName(entry.kind));
    Bind(insert, 5, entry.who.path);
    Bind(insert, 6, entry.who.name);
    Bind(insert, 7, entry.who.from);
    // sqlite3_reset keeps old bindings, so a missing unit must be bound as NULL or the row would
    // carry the unit of the entry before; the same holds for the code.
    if (entry.unit) {
      sqlite3_bind_int64(insert, 8, *entry.unit);
    } else {
      sqlite3_bind_null(insert, 8);
    }
    Bind(insert, 9, entry.unit_name);
    Bind(insert, 10, entry.what);
    if (entry.code) {
      sqlite3_bind_int(insert, 11, *entry.code);
    } else {
      sqlite3_bind_null(insert, 11);
    }
    Bind(insert, 12, entry.payload);
    Bind(insert, 13, entry.before);
    Bind(insert, 14, entry.after);
    Bind(insert, 15, entry.result);
    sqlite3_bind_int64(insert, 16, static_cast<sqlite3_int64>(entry.refers_to));
    Bind(insert, 17, previous);
    Bind(insert, 18, hash);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // Reset after failure as well, so the statement is ready for the next try and does not stay
    // active during the rollback.
    sqlite3_reset(insert);
  }
  ok = ok && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) {
    last_hash_ = hash;
    return true;
  }
  // Read before the ROLLBACK, which would replace the connection's error.
  busy = IsBusy(sqlite3_extended_errcode(handle));
  error = sqlite3_errmsg(handle);
  // Autocommit is off only inside a transaction; when BEGIN itself failed there is nothing to roll
  // back.
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return false;
}

void AuditTrail::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    // From here Record refuses entries, so the queue can only shrink and the drain comes to an
    // end. The deadline is set under the same lock, so a writer that sees finishing_ also sees it.
    finished_ = true;
    finishing_ = true;
    drain_deadline_ = std::chrono::steady_clock::now() + options_.drain_limit;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    return;
  }
  std::deque<AuditEntry> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries.swap(queue_);
  }
  // Without a thread the batch is written here, under the same deadline.
  if (!entries.empty()) WriteWithRetry(std::move(entries));
}

void AuditTrail::PruneOld() {
  // Widened before multiplying, so a large keep_days cannot overflow an int. The default 2557 days
  // make 220,924,800 seconds.
  const std::int64_t before =
      WallNow().epoch - static_cast<std::int64_t>(options_.keep_days) * 24 * 60 * 60;
  constexpr std::size_t kWindow = 10000;
  std::string error;
  // A window at a time, each its own short transaction.
  while (Prune(before, kWindow, error) == kWindow) {
  }
}

// Finds the last id to take, deletes up to it and stores its id and hash as the new chain start,
// all in one transaction. The cut goes by id and ends before the first entry that is young enough,
// even if older times follow it, as after a clock set back; a hole in the middle would break the
// chain.
std::size_t AuditTrail::Prune(std::int64_t before_epoch, std::size_t window, std::string& error) {
  sqlite3* handle = db_->handle;
  // The chain is cut at the start only: the oldest entries up to the first
  // one that is not old enough, within the window.
  constexpr char kLastOld[] =
      "SELECT id, hash FROM audit WHERE id < COALESCE((SELECT MIN(id) FROM audit WHERE epoch >= "
      "?1), (SELECT MAX(id) + 1 FROM audit)) ORDER BY id LIMIT 1 OFFSET ?2 - 1";
  // Used when fewer than `window` entries are old. With a window of 3 and old ids 1 to 5, the
  // first query finds 3; on the next call it finds nothing for 4 and 5, and this one gives 5. If
  // no entry is young enough to stay, COALESCE falls back to one past the highest id, so all
  // qualify.
  constexpr char kLastOldShort[] =
      "SELECT id, hash FROM audit WHERE id < COALESCE((SELECT MIN(id) FROM audit WHERE epoch >= "
      "?1), (SELECT MAX(id) + 1 FROM audit)) ORDER BY id DESC LIMIT 1";
  bool ok = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  std::int64_t last_id = 0;
  std::string last_hash;
  for (const char* sql : {kLastOld, kLastOldShort}) {
    sqlite3_stmt* query = nullptr;
    ok = ok && sqlite3_prepare_v2(handle, sql, -1, &query, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(query, 1, before_epoch);
      sqlite3_bind_int64(query, 2, static_cast<sqlite3_int64>(window));
      if (sqlite3_step(query) == SQLITE_ROW) {
        last_id = sqlite3_column_int64(query, 0);
        last_hash = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
      }
    }
    sqlite3_finalize(query);
    // Ids begin at 1, so 0 still means that no row was found.
    if (last_id != 0) break;
  }
  std::size_t deleted = 0;
  if (ok && last_id != 0) {
    sqlite3_stmt* cut = nullptr;
    ok = sqlite3_prepare_v2(handle, "DELETE FROM audit WHERE id <= ?1;", -1, &cut, nullptr) ==
         SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(cut, 1, last_id);
      ok = sqlite3_step(cut) == SQLITE_DONE;
      deleted = static_cast<std::size_t>(sqlite3_changes(handle));
    }
    sqlite3_finalize(cut);
    // Must commit together with the delete: without the new start, Verify would report the pruned
    // entries as missing.
    sqlite3_stmt* anchor = nullptr;
    ok = ok && sqlite3_prepare_v2(handle,
                                  "INSERT OR REPLACE INTO audit_pruned(id, last_id, last_hash)"
                                  " VALUES(1, ?1, ?2)",
                                  -1, &anchor, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(anchor, 1, last_id);
      Bind(anchor, 2, last_hash);
      ok = sqlite3_step(anchor) == SQLITE_DONE;
    }
    sqlite3_finalize(anchor);
  }
  ok = ok && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) return deleted;
  error = sqlite3_errmsg(handle);
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Nothing was deleted after the rollback, and 0 also ends the loop in PruneOld until the next
  // round.
  return 0;
}

}  // namespace smd
