/*
 * Moves batches from the threads that enqueue them to a target that may be slow or busy. Enqueue
 * puts a batch on a bounded queue and wakes Run, which takes the oldest, saves it with the mutex
 * released and then counts the outcome. Finish sets a deadline, lets Run drain the queue and
 * closes the writer to later batches. The mutex guards the queue, totals and flags; notices go out
 * only after it is released.
 */
#include "host/history/history_writer.h"

#include <algorithm>
#include <utility>

namespace smd {

namespace {

std::string Rounds(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " round" : " rounds");
}

}  // namespace

HistoryWriter::HistoryWriter(HistoryTarget& target, Notice notice, HistoryWriterOptions options)
    : target_(target), notice_(std::move(notice)), options_(options) {}

// The thread uses the members, so it has to be joined before they are destroyed.
HistoryWriter::~HistoryWriter() { Finish(); }

void HistoryWriter::Start() {
  thread_ = std::thread([this] { Run(); });
}

void HistoryWriter::Say(const std::string& text) const {
  if (notice_) notice_(text);
}

void HistoryWriter::Enqueue(HistoryBatch batch) {
  if (batch.empty()) return;
  std::string say;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) {
      ++totals_.not_saved;  // nothing writes after Finish()
      return;
    }
    // A capacity of 0 counts as 1, so there is a batch to pop. With capacity 2 and A, B waiting, C
    // pushes out A and leaves B, C.
    if (queue_.size() >= std::max<std::size_t>(options_.capacity, 1)) {
      queue_.pop_front();
      ++totals_.dropped;
      if (!overflowing_) {
        overflowing_ = true;
        say = "history is behind (" +
              (last_error_.empty() ? std::string("the database is slow") : last_error_) +
              "): its queue of " + Rounds(options_.capacity) +
              " is full and the oldest are dropped (counted in the summary)";
      }
    }
    queue_.push_back(std::move(batch));
  }
  changed_.notify_all();
  if (!say.empty()) Say(say);
}

SaveOutcome HistoryWriter::SaveWithRetry(const HistoryBatch& batch, std::string& error) {
  // The mutex is not held during Save, so Enqueue goes on while the database is slow. kBusy is
  // returned only once Finish has set the deadline and it has passed.
  for (;;) {
    const SaveOutcome outcome = target_.Save(batch, error);
    if (outcome != SaveOutcome::kBusy) return outcome;
    std::unique_lock<std::mutex> lock(mutex_);
    last_error_ = error;
    if (finishing_ && Clock::now() >= drain_deadline_) return outcome;
    // A batch queued or Finish() may end the pause early; the next try
    // comes sooner, which does no harm.
    changed_.wait_for(lock, options_.retry_pause);
  }
}

void HistoryWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Already due, so the first upkeep step runs at once unless a batch is waiting.
  Clock::time_point upkeep_at = Clock::now();
  const auto ready = [this] { return finishing_ || !queue_.empty(); };
  for (;;) {
    if (upkeep_) {
      changed_.wait_until(lock, upkeep_at, ready);
    } else {
      changed_.wait(lock, ready);
    }
    if (queue_.empty() && finishing_) return;  // everything is saved
    if (queue_.empty()) {
      if (Clock::now() < upkeep_at) continue;  // woken early
      lock.unlock();
      const std::chrono::milliseconds pause = upkeep_();
      lock.lock();
      // The pause counts from the end of the step. Even at zero, the wait above checks the queue
      // first, so a waiting batch goes before the next step.
      upkeep_at = Clock::now() + pause;
      continue;
    }
    const HistoryBatch batch = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string error;
    const SaveOutcome outcome = SaveWithRetry(batch, error);
    lock.lock();

    std::string say;
    bool give_up = false;
    switch (outcome) {
      case SaveOutcome::kSaved:
        ++totals_.saved;
        refusing_ = false;
        if (queue_.empty()) overflowing_ = false;  // caught up
        break;
      case SaveOutcome::kFailed:
        ++totals_.not_saved;
        last_error_ = error;
        if (!refusing_) {
          refusing_ = true;
          say = "history: a round could not be saved (" + error +
                "); rounds are lost until the database takes them again (counted in the summary)";
        }
        break;
      case SaveOutcome::kBusy:  // still busy when the drain limit passed
        // The batch in hand has left the queue, hence the 1: with three more waiting, four rounds
        // are counted and reported.
        totals_.not_saved += 1 + queue_.size();
        say = "history: " + Rounds(1 + queue_.size()) + " not saved at exit (" + error + ")";
        queue_.clear();
        give_up = true;
        break;
    }
    if (!say.empty()) {
      lock.unlock();
      Say(say);
      lock.lock();
    }
    if (give_up) return;
  }
}

HistoryTotals HistoryWriter::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return totals_;
    if (!finishing_) {
      finishing_ = true;
      // Set before the wake-up below, so the writer sees the flag and its deadline together.
      drain_deadline_ = Clock::now() + options_.drain_limit;
    }
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  } else {
    Run();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  totals_.not_saved += queue_.size();  // queued after the writer gave up
  queue_.clear();
  return totals_;
}

HistoryTotals HistoryWriter::totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

}  // namespace smd
