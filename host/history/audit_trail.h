// The site's audit trail, written into its history file: who sent which
// command to which unit and how it ended, refusals, logins refused, tokens
// used, acknowledgements and reloads.
//
//   audit(id, epoch, time, kind, path, name, origin, unit, unit_name, what,
//         code, payload, value_before, value_after, result, refers_to,
//         previous_hash, hash)
//   audit_pruned(id = 1, last_id, last_hash): the last entry retention took
//
// Append-only: a command is one entry taken before it is sent and its
// result a second one pointing at it, so no entry is ever changed and each
// is hashed once (host/history/audit_chain.h).
//
// Record() only stamps the entry and queues it: the trail has a connection
// and a thread of its own, so neither a bus worker nor a client waits for
// the database. Entries are written in the order they were recorded, which
// is the order of their ids.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/input/audit_entry.h"

namespace smd {

struct AuditTrailOptions {
  // Entries are kept this long: 7 years, as records of who did what are
  // commonly kept.
  int keep_days = 2557;
  std::chrono::milliseconds prune_every{std::chrono::hours(1)};
  // Entries waiting for the database; beyond it the oldest are lost (said).
  std::size_t capacity = 100000;
  // Pause between tries on a busy database, beyond SQLite's own wait.
  std::chrono::milliseconds retry_pause{50};
  // How long Finish() keeps trying a busy database.
  std::chrono::milliseconds drain_limit{std::chrono::seconds(10)};
};

class AuditTrail {
 public:
  using Notice = std::function<void(const std::string&)>;

  // Opens the history file, adding the trail's tables to a file without
  // them; null with `error` set when it cannot.
  static std::unique_ptr<AuditTrail> Open(const std::string& path, Notice notice,
                                          AuditTrailOptions options, std::string& error);
  ~AuditTrail();  // Finish()
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  // Starts the writer's thread (after the stop signals are blocked).
  void Start();
  // Gives `entry` its id and the time now, and queues it; returns the id.
  // Callable from any thread; never waits for the database.
  std::uint64_t Record(AuditEntry entry);
  // Writes what is queued (on this thread when Start() was never called)
  // and stops the thread. Later calls do nothing.
  void Finish();

  // Deletes the entries older than `before_epoch`, oldest first, at most
  // `window` of them, keeping the last one taken as the chain's new start;
  // how many were deleted. Runs on the writer's thread by itself.
  std::size_t Prune(std::int64_t before_epoch, std::size_t window, std::string& error);

  // Entries lost: pushed out of a full queue or refused by the database.
  std::uint64_t lost() const;

 private:
  struct Database;
  AuditTrail(std::unique_ptr<Database> db, Notice notice, AuditTrailOptions options);
  void Run();
  // Writes `entries` in one transaction, chained on from the last written.
  bool Write(const std::deque<AuditEntry>& entries, bool& busy, std::string& error);
  void WriteWithRetry(std::deque<AuditEntry> entries);
  void PruneOld();

  std::unique_ptr<Database> db_;
  const Notice notice_;
  const AuditTrailOptions options_;
  std::string last_hash_;  // writer's thread only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AuditEntry> queue_;
  std::uint64_t next_id_ = 1;
  std::uint64_t lost_ = 0;
  bool finishing_ = false;
  bool finished_ = false;
  bool failing_ = false;  // said once until a write gets through
  std::chrono::steady_clock::time_point drain_deadline_{};
  std::thread thread_;
};

}  // namespace smd
