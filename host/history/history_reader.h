// The site's history read back for clients: one unit's trend of one
// snapshot member, and its alarm transitions, over a span of time. The
// reader has a connection of its own, read-only: the history is in WAL
// mode, so reading never holds up the writer, nor the writer a reader.
//
// Times are the history's own: local wall-clock texts "YYYY-MM-DD HH:MM:SS",
// which order as they compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/history/history_batch.h"

namespace smd {

struct TrendPoint {
  std::string time;
  double value = 0;
};

// A transition, with what the history knows of the alarm it belongs to
// (the raising and the clearing of one point are one alarm).
struct AlarmTransition {
  std::string time;
  std::string alarm_id;
  std::string name;
  bool active = false;
  // The first acknowledgement of the alarm, when there was one.
  std::optional<HistoryAcknowledgement> acknowledged{};
  // Seconds from its raising to its clearing; none while it is active, or
  // when the history holds only one end (the host stopped in between, or
  // the other end was pruned).
  std::optional<double> duration{};
};

class HistoryReader {
 public:
  // Opens the history file read-only; null with `error` set when it cannot.
  static std::unique_ptr<HistoryReader> Open(const std::string& path, std::string& error);
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // Callable from any thread (calls are taken one at a time). `from` and
  // `to` are inclusive; oldest first, at most `limit` entries (the oldest
  // ones). False with `error` set when the database cannot be read.
  bool Trend(std::uint32_t device, const std::string& key, const std::string& from,
             const std::string& to, std::size_t limit, std::vector<TrendPoint>& out,
             std::string& error);
  bool Alarms(std::uint32_t device, const std::string& from, const std::string& to,
              std::size_t limit, std::vector<AlarmTransition>& out, std::string& error);

  // The file it reads: an export opens a reader of its own on it, so that
  // stepping through a year never holds up the other clients' reads.
  const std::string& path() const { return path_; }

  // Row by row, oldest first, without holding the span: each is handed to
  // `row` as the query steps, and `row` returning false ends the walk
  // (true is returned: no fault). The trend samples of `keys` at each
  // time, one value per key (none when that key has no sample then).
  using SampleRow = std::function<bool(const std::string& time,
                                       const std::vector<std::optional<double>>& values)>;
  bool EachSample(std::uint32_t device, const std::vector<std::string>& keys,
                  const std::string& from, const std::string& to, const SampleRow& row,
                  std::string& error);
  using AlarmRow = std::function<bool(const AlarmTransition& transition)>;
  bool EachAlarm(std::uint32_t device, const std::string& from, const std::string& to,
                 const AlarmRow& row, std::string& error);

 private:
  struct Database;
  HistoryReader(std::unique_ptr<Database> database, std::string path);
  std::unique_ptr<Database> db_;
  const std::string path_;
};

}  // namespace smd
