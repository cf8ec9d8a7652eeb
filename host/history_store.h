// The device history in one SQLite file (WAL): every saved record as its raw
// bytes with device id, type code and time, and every committed alarm
// transition. A round's batch goes in one transaction, so a run killed at
// any moment keeps whole rounds only.
//
//   records(id, device, type, time, data BLOB)
//   alarms(id, device, alarm_id, name, active, time)
//
// A site adds where each device sits, made when the site starts (a single
// unit from the command line leaves the file's tables as they were):
//
//   units(device PRIMARY KEY, site, bus, slave, plugin)
//
// Times are local wall-clock texts, "YYYY-MM-DD HH:MM:SS", like the unit's
// own time stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history_batch.h"

namespace smd {

class HistoryStore : public HistoryTarget {
 public:
  // Opens or creates the file; null with `error` set when it cannot.
  static std::unique_ptr<HistoryStore> Open(const std::string& path, std::string& error);
  ~HistoryStore() override;
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  struct UnitPlace {
    std::uint32_t device = 0;
    std::string site, bus;
    int slave = 0;
    std::string plugin;
  };
  // Says where each device of a site sits, replacing what an earlier run
  // said of the same device ids; false with `error` set when it cannot.
  bool DescribeUnits(const std::vector<UnitPlace>& units, std::string& error);

  // kBusy after SQLite's own short wait for another writer's lock; the
  // caller decides when to try again.
  SaveOutcome Save(const HistoryBatch& batch, std::string& error) override;

 private:
  struct Database;
  explicit HistoryStore(std::unique_ptr<Database> database);
  bool Insert(const HistoryRecord& record);
  bool Insert(const HistoryAlarm& alarm);

  std::unique_ptr<Database> db_;
};

}  // namespace smd
