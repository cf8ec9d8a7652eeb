// The device history in one SQLite file (WAL): every saved record as its raw
// bytes with device id, type code and time, and every committed alarm
// transition. A round's batch goes in one transaction, so a run killed at
// any moment keeps whole rounds only.
//
//   records(id, device, type, time, data BLOB)
//   alarms(id, device, alarm_id, name, active, time)
//
// A site adds where each device sits, made when the site starts, and the
// trend samples of its units' snapshots, with the indexes its readers use
// (a single unit from the command line leaves the file's tables as they
// were):
//
//   units(device PRIMARY KEY, site, bus, slave, plugin)
//   alarms gain a reason: why the host cleared an alarm the unit did not
//   (the unit left the site); NULL for the unit's own transitions
//   trends(id, device, key, time, value REAL), indexed by (device, key, time)
//   alarms indexed by (device, time)
//   acknowledgements(id, device, alarm_id, raised, by, note, time): who
//   acknowledged the alarm of a point raised at `raised`, apart from the
//   alarms table so that it goes in whenever it comes, before or after the
//   raising's own batch
//
// Times are local wall-clock texts, "YYYY-MM-DD HH:MM:SS", like the unit's
// own time stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/history/history_batch.h"

namespace smd {

class HistoryStore : public HistoryTarget {
 public:
  // Opens or creates the file; null with `error` set when it cannot.
  static std::unique_ptr<HistoryStore> Open(const std::string& path, std::string& error);
  ~HistoryStore() override;
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  using UnitPlace = HistoryPlace;
  // Says where each device of a site sits, replacing what an earlier run
  // said of the same device ids; false with `error` set when it cannot.
  // Batches with places are refused before.
  bool DescribeUnits(const std::vector<UnitPlace>& units, std::string& error);

  // Makes the trends table and the indexes a site's readers use, where the
  // file has none yet; batches with trend samples are refused before.
  bool KeepTrends(std::string& error);

  // kBusy after SQLite's own short wait for another writer's lock; the
  // caller decides when to try again.
  SaveOutcome Save(const HistoryBatch& batch, std::string& error) override;

  // The tables retention prunes, one at a time.
  enum class Table { kRecords, kAlarms, kTrends, kAcknowledgements };
  struct Pruned {
    SaveOutcome outcome = SaveOutcome::kSaved;  // kBusy and kFailed as for Save
    std::size_t rows = 0;                       // deleted
  };
  // Deletes, in one transaction, those of the `window` oldest rows of
  // `table` whose time is before `before` (a history time text). A table
  // the file does not have has nothing to delete.
  Pruned PruneOldest(Table table, const std::string& before, std::size_t window,
                     std::string& error);

 private:
  struct Database;
  explicit HistoryStore(std::unique_ptr<Database> database);
  bool Insert(const HistoryRecord& record);
  bool Insert(const HistoryAlarm& alarm);
  bool Insert(const HistoryTrend& trend);
  bool Insert(const HistoryPlace& place);
  bool Insert(const HistoryAcknowledgement& acknowledgement);
  bool AddAlarmReasons();
  bool HasTable(const char* name);

  std::unique_ptr<Database> db_;
};

}  // namespace smd
