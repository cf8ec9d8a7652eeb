// Writes the history from its own thread, so that a slow or locked database
// never holds up polling. The bus worker only hands each round's batch to a
// bounded queue. A busy database is retried until it takes the batch; when
// the queue is full the oldest batch is dropped, counted, and said once per
// episode (an episode ends when the writer has caught up). At the end the
// writer drains the queue, retrying a busy database for a bounded time, and
// says what it could not save. While no round waits, the writer's thread
// also does the history's upkeep (pruning old rows), a short step at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "host/history/history_batch.h"

namespace smd {

struct HistoryWriterOptions {
  // Rounds that may wait for the database: at one round a second, a lock of
  // a quarter of an hour loses nothing.
  std::size_t capacity = 1024;
  // Pause between tries on a busy database, beyond SQLite's own wait.
  std::chrono::milliseconds retry_pause{50};
  // How long Finish() keeps trying a busy database.
  std::chrono::milliseconds drain_limit{std::chrono::seconds(10)};
};

struct HistoryTotals {
  std::uint64_t saved = 0;      // batches committed
  std::uint64_t dropped = 0;    // pushed out of a full queue
  std::uint64_t not_saved = 0;  // refused by the database, or left when Finish() gave up
};

class HistoryWriter {
 public:
  // One line of text for a person, without a line break; called from the
  // writer's thread or the one that enqueues.
  using Notice = std::function<void(const std::string&)>;
  // One short step of upkeep, on the writer's thread; returns how long until
  // the next step, zero for at once. A round queued meanwhile waits at most
  // one step.
  using Upkeep = std::function<std::chrono::milliseconds()>;

  HistoryWriter(HistoryTarget& target, Notice notice, HistoryWriterOptions options = {});
  ~HistoryWriter();  // Finish()
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Starts the writer's thread. Call it where the thread should inherit the
  // signal mask (after the stop signals are blocked).
  void Start();
  // Before Start(); the first step comes as the thread starts. Finish()
  // takes no further steps.
  void SetUpkeep(Upkeep upkeep) { upkeep_ = std::move(upkeep); }
  // Queues a round's batch; never waits for the database. An empty batch is
  // ignored.
  void Enqueue(HistoryBatch batch);
  // Saves what is queued (on this thread when Start() was never called),
  // trying a busy database until the drain limit, then stops the writer.
  // Says what it could not save. Later calls return the same totals.
  HistoryTotals Finish();

  HistoryTotals totals() const;

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  // Tries `batch` until it is saved, refused, or the drain limit passed
  // after Finish(); the outcome of the last try.
  SaveOutcome SaveWithRetry(const HistoryBatch& batch, std::string& error);
  void Say(const std::string& text) const;

  HistoryTarget& target_;
  const Notice notice_;
  const HistoryWriterOptions options_;
  Upkeep upkeep_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<HistoryBatch> queue_;
  HistoryTotals totals_;
  bool overflowing_ = false;  // an overflow episode is under way
  bool refusing_ = false;     // a refusal episode is under way
  bool finishing_ = false;
  bool finished_ = false;
  Clock::time_point drain_deadline_{};
  std::string last_error_;  // the database's last complaint, for notices
  std::thread thread_;
};

}  // namespace smd
