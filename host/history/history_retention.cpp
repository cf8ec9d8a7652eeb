/*
 * Prunes the history in small steps: each call deletes one batch from one table, and the returned
 * delay tells the caller when to come back. The pass's state lives in members without a lock, so
 * calls must not overlap.
 */
#include "host/history/history_retention.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <iterator>
#include <utility>

#include "host/history/history_time.h"

namespace smd {

namespace {

constexpr HistoryStore::Table kPrunedTables[] = {
    HistoryStore::Table::kRecords, HistoryStore::Table::kAlarms, HistoryStore::Table::kTrends,
    HistoryStore::Table::kAcknowledgements};

}  // namespace

HistoryRetention::HistoryRetention(HistoryStore& store, Notice notice, RetentionOptions options)
    : store_(store), notice_(std::move(notice)), options_(options) {}

std::chrono::milliseconds HistoryRetention::Step(boost::posix_time::ptime now) {
  if (before_.empty()) {
    // Fixed for the whole pass: with 30 days kept, one begun on 31 March at noon deletes rows from
    // before 1 March at noon.
    before_ = HistoryTime(now - boost::gregorian::days(options_.keep_days));
    table_ = 0;
  }
  std::string error;
  const HistoryStore::Pruned pruned =
      store_.PruneOldest(kPrunedTables[table_], before_, options_.batch_rows, error);
  if (pruned.outcome != SaveOutcome::kSaved) {
    // Busy: another program holds the lock; the pass begins again later.
    before_.clear();
    if (pruned.outcome == SaveOutcome::kFailed && !failing_ && notice_) {
      notice_("history: rows older than " + std::to_string(options_.keep_days) +
              " days could not be deleted (" + error + "); trying again later");
    }
    // A busy outcome leaves the flag as it was, so failed, busy, failed gives one notice.
    failing_ = failing_ || pruned.outcome == SaveOutcome::kFailed;
    return options_.retry_after;
  }
  // A batch that deleted anything may have left more in the table.
  if (pruned.rows > 0) return std::chrono::milliseconds::zero();
  // A table the file lacks also reports zero rows, so it is simply passed over.
  if (++table_ < std::size(kPrunedTables)) return std::chrono::milliseconds::zero();
  before_.clear();
  failing_ = false;
  return options_.every;
}

void HistoryRetention::RunOn(HistoryWriter& writer) {
  // The clock is read at each step, but only a step that begins a pass uses it.
  writer.SetUpkeep([this] { return Step(boost::posix_time::second_clock::local_time()); });
}

}  // namespace smd
