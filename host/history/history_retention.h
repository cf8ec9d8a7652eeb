// Keeps a site's history to its last `keep_days` days: records, alarm
// transitions and trend samples older than that are deleted. At one round
// a second every unit's raw records alone grow the file by about 24 MB a
// day, so without this a history only ever grows.
//
// Pruning runs on the history writer's thread (never a bus worker's) as its
// upkeep: a pass when the writer starts and then about once an hour, in
// batches of a bounded number of rows, each its own transaction, so that
// neither the writer's rounds nor another program wait long for the lock.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "host/history/history_store.h"
#include "host/history/history_writer.h"

namespace smd {

struct RetentionOptions {
  int keep_days = 30;
  // Rows one batch looks at: a transaction of this size takes a small
  // fraction of a second even on the controller's flash.
  std::size_t batch_rows = 10000;
  std::chrono::milliseconds every{std::chrono::hours(1)};
  // After the database was busy or refused a batch.
  std::chrono::milliseconds retry_after{std::chrono::minutes(1)};
};

class HistoryRetention {
 public:
  using Notice = std::function<void(const std::string&)>;

  HistoryRetention(HistoryStore& store, Notice notice, RetentionOptions options);

  // One batch of a pass. A pass that begins here deletes what is older than
  // `now` (local time) less the days kept, and keeps that limit to its end.
  // Returns how long until the next step: zero while the pass goes on.
  std::chrono::milliseconds Step(boost::posix_time::ptime now);

  // Makes the pruning the writer's upkeep, with the local time of each step.
  // The writer must not outlive this.
  void RunOn(HistoryWriter& writer);

 private:
  HistoryStore& store_;
  const Notice notice_;
  const RetentionOptions options_;
  // The pass under way: its limit ("" between passes) and the table it is at.
  std::string before_;
  std::size_t table_ = 0;
  bool failing_ = false;  // said once until a pass gets through
};

}  // namespace smd
