// What one round leaves for the history: the records it saved, the alarm
// transitions it committed (the host's communication-lost alarm included)
// and, on a site when one is due, its trend samples.
// A batch is saved in one transaction or not at all, so the history never
// holds a round's record without its transitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smd {

struct HistoryRecord {
  std::uint32_t device = 0;
  int type = 0;
  std::string time;  // local, "YYYY-MM-DD HH:MM:SS"
  std::vector<unsigned char> data;
};

struct HistoryAlarm {
  std::uint32_t device = 0;
  std::string alarm_id;
  std::string name;
  bool active = false;
  std::string time;  // local, "YYYY-MM-DD HH:MM:SS"
  // Why the host cleared it, when the unit did not (it left the site); ""
  // for the unit's own transitions.
  std::string reason{};
};

// One numeric member of the unit's snapshot at one time.
struct HistoryTrend {
  std::uint32_t device = 0;
  std::string key;   // the snapshot member's name
  std::string time;  // local, "YYYY-MM-DD HH:MM:SS"
  double value = 0;
};

// A person's acknowledgement of an alarm while it was active: the alarm is
// the one of the unit's point raised at `raised` (the time of its raising
// transition).
struct HistoryAcknowledgement {
  std::uint32_t device = 0;
  std::string alarm_id;
  std::string raised;  // local, "YYYY-MM-DD HH:MM:SS"
  std::string by;
  std::string note;
  std::string time;  // local, "YYYY-MM-DD HH:MM:SS"
};

// Where a site's unit sits: its row of the units table.
struct HistoryPlace {
  std::uint32_t device = 0;
  std::string site, bus;
  int slave = 0;
  std::string plugin;
};

struct HistoryBatch {
  std::vector<HistoryRecord> records;
  std::vector<HistoryAlarm> alarms;
  std::vector<HistoryTrend> trends;
  // Units that joined a running site (a reload): they replace what the
  // table said of the same device ids.
  std::vector<HistoryPlace> places;
  // A site's history only (it keeps the table).
  std::vector<HistoryAcknowledgement> acknowledgements{};

  bool empty() const {
    return records.empty() && alarms.empty() && trends.empty() && places.empty() &&
           acknowledgements.empty();
  }
};

enum class SaveOutcome {
  kSaved,
  kBusy,    // another writer holds the database: worth another try
  kFailed,  // refused for good (disk full, not a database, ...)
};

// Where batches are saved; the history store, or a test's stand-in.
class HistoryTarget {
 public:
  virtual ~HistoryTarget() = default;
  // Saves all of `batch` in one transaction. Unless kSaved, nothing of it
  // was saved and `error` says why.
  virtual SaveOutcome Save(const HistoryBatch& batch, std::string& error) = 0;
};

}  // namespace smd
