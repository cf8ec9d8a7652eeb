// The history writer against a stand-in database whose answers the test
// decides: a busy database never holds up the rounds that queue batches, a
// full queue drops its oldest batches and says so once per episode, and at
// the end the writer drains, within its limit, and counts what it left.
#include "host/history/history_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace smd {
namespace {

using namespace std::chrono_literals;

// A batch tagged with its round number (in the record's type).
HistoryBatch Round(int number) {
  HistoryBatch batch;
  batch.records.push_back({1, number, "2024-01-01 00:00:00", {0x01, 0x02}});
  batch.alarms.push_back({1, "communication-lost", "communication lost", true, "2024-01-01"});
  return batch;
}

// Answers busy while `busy` is set (or for its first `busy_tries` tries),
// refuses the rounds in `refuse`, and saves the rest, recording their order.
class StandIn : public HistoryTarget {
 public:
  SaveOutcome Save(const HistoryBatch& batch, std::string& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++tries_;
    changed_.notify_all();
    const int round = batch.records.front().type;
    if (busy_ || busy_tries_ > 0) {
      if (busy_tries_ > 0) --busy_tries_;
      error = "database is locked";
      return SaveOutcome::kBusy;
    }
    if (refuse_.count(round) != 0) {
      error = "disk I/O error";
      return SaveOutcome::kFailed;
    }
    saved_.push_back(round);
    return SaveOutcome::kSaved;
  }

  void SetBusy(bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = busy;
  }
  void BusyForTries(int tries) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_tries_ = tries;
  }
  void Refuse(std::set<int> rounds) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = std::move(rounds);
  }
  int tries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tries_;
  }
  // Waits (bounded) until the writer has tried `count` saves in all.
  bool WaitForTries(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return tries_ >= count; });
  }
  std::vector<int> saved() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  int busy_tries_ = 0;
  int tries_ = 0;
  std::set<int> refuse_;
  std::vector<int> saved_;
};

class HistoryWriterTest : public ::testing::Test {
 protected:
  // A writer with a queue of `capacity` that retries at once.
  HistoryWriter& Writer(std::size_t capacity, std::chrono::milliseconds drain_limit = 30s) {
    HistoryWriterOptions options;
    options.capacity = capacity;
    options.retry_pause = 1ms;
    options.drain_limit = drain_limit;
    writer_ = std::make_unique<HistoryWriter>(
        target_,
        [this](const std::string& text) {
          std::lock_guard<std::mutex> lock(notices_mutex_);
          notices_.push_back(text);
        },
        options);
    return *writer_;
  }
  std::vector<std::string> Notices() {
    std::lock_guard<std::mutex> lock(notices_mutex_);
    return notices_;
  }

  StandIn target_;
  std::mutex notices_mutex_;
  std::vector<std::string> notices_;
  std::unique_ptr<HistoryWriter> writer_;
};

// A lock held for as long as the test likes: rounds keep queueing (the
// test's own thread would hang here if queueing waited for the database),
// and once the lock is gone every round is saved, in order.
TEST_F(HistoryWriterTest, BusyDatabaseLosesNothingOnceItFrees) {
  HistoryWriter& writer = Writer(64);
  target_.SetBusy(true);
  writer.Start();
  writer.Enqueue(Round(0));
  ASSERT_TRUE(target_.WaitForTries(3));  // tried, and tried again
  std::vector<int> expected{0};
  for (int round = 1; round < 40; ++round) {
    writer.Enqueue(Round(round));
    expected.push_back(round);
  }
  EXPECT_TRUE(target_.saved().empty());
  target_.SetBusy(false);
  const HistoryTotals totals = writer.Finish();
  EXPECT_EQ(target_.saved(), expected);
  EXPECT_EQ(totals.saved, expected.size());
  EXPECT_EQ(totals.dropped, 0u);
  EXPECT_EQ(totals.not_saved, 0u);
  EXPECT_TRUE(Notices().empty());
}

// Waits (bounded) until the writer counts `count` batches saved.
bool WaitForSaved(const HistoryWriter& writer, std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (writer.totals().saved < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Over-full: the oldest waiting rounds go, the newest stay; said once while
// the writer is behind, and once more when it falls behind again after it
// had caught up.
TEST_F(HistoryWriterTest, FullQueueDropsTheOldestAndSaysSoOncePerEpisode) {
  constexpr int kCapacity = 4;
  HistoryWriter& writer = Writer(kCapacity);
  writer.Start();

  // Each episode: round `first` is in the writer's hands while the database
  // is busy, and `behind` more queue up behind it.
  struct Episode {
    int first;
    int behind;
  };
  const Episode kEpisodes[] = {{0, 10}, {100, kCapacity + 1}};
  std::vector<int> expected;
  std::uint64_t dropped = 0;
  for (const Episode& episode : kEpisodes) {
    SCOPED_TRACE(episode.first);
    target_.SetBusy(true);
    const int tries = target_.tries();
    writer.Enqueue(Round(episode.first));
    // Tried again: the first try's answer is known to the writer.
    ASSERT_TRUE(target_.WaitForTries(tries + 2));
    for (int i = 1; i <= episode.behind; ++i) writer.Enqueue(Round(episode.first + i));
    expected.push_back(episode.first);
    for (int i = episode.behind - kCapacity + 1; i <= episode.behind; ++i) {
      expected.push_back(episode.first + i);
    }
    dropped += static_cast<std::uint64_t>(episode.behind - kCapacity);
    EXPECT_EQ(writer.totals().dropped, dropped);
    target_.SetBusy(false);
    ASSERT_TRUE(WaitForSaved(writer, expected.size()));  // caught up
  }
  const HistoryTotals totals = writer.Finish();
  EXPECT_EQ(target_.saved(), expected);
  EXPECT_EQ(totals.dropped, dropped);
  EXPECT_EQ(totals.not_saved, 0u);
  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 2u);
  for (const std::string& notice : notices) {
    EXPECT_NE(notice.find("dropped"), std::string::npos) << notice;
    EXPECT_NE(notice.find("database is locked"), std::string::npos) << notice;
  }
}

// Rounds the database refuses for good are counted and the writer goes on
// with the next; said once per run of refusals.
TEST_F(HistoryWriterTest, RefusedRoundsAreCountedAndTheRestSaved) {
  HistoryWriter& writer = Writer(64);
  target_.Refuse({1, 2, 4});
  writer.Start();
  for (int round = 0; round < 6; ++round) writer.Enqueue(Round(round));
  const HistoryTotals totals = writer.Finish();
  EXPECT_EQ(target_.saved(), (std::vector<int>{0, 3, 5}));
  EXPECT_EQ(totals.not_saved, 3u);
  EXPECT_EQ(Notices().size(), 2u);  // rounds 1-2, then round 4
}

// At the end the queue is drained. A database busy for a while (counted in
// tries, not time) is waited for; one that stays busy past the limit leaves
// the rest counted and said in one line.
TEST_F(HistoryWriterTest, FinishDrainsWithinItsLimitAndSaysWhatItLeft) {
  struct Case {
    const char* name;
    int busy_tries;  // -1: busy throughout
    std::chrono::milliseconds drain_limit;
    bool start;  // else Finish() drains on the caller's thread
    std::uint64_t saved;
    std::uint64_t not_saved;
  };
  const Case kCases[] = {
      {"free", 0, 30s, true, 3, 0},
      {"busy for a while", 5, 30s, true, 3, 0},
      {"never started", 5, 30s, false, 3, 0},
      {"busy throughout", -1, 0ms, true, 0, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    target_.SetBusy(c.busy_tries < 0);
    target_.BusyForTries(std::max(c.busy_tries, 0));
    HistoryWriter& writer = Writer(64, c.drain_limit);
    // Queued before the thread starts, so that all three wait for Finish().
    for (int round = 0; round < 3; ++round) writer.Enqueue(Round(round));
    if (c.start) writer.Start();
    const HistoryTotals totals = writer.Finish();
    EXPECT_EQ(totals.saved, c.saved);
    EXPECT_EQ(totals.not_saved, c.not_saved);
    EXPECT_EQ(writer.Finish().saved, c.saved);  // a second call changes nothing
    const std::vector<std::string> notices = Notices();
    if (c.not_saved == 0) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("3 rounds not saved"), std::string::npos) << notices[0];
    }
    writer_.reset();
    notices_.clear();
  }
}

}  // namespace
}  // namespace smd
