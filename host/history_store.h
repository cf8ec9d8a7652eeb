// The device history in one SQLite file (WAL): every saved record as its raw
// bytes with device id, type code and time, and every committed alarm
// transition. Writes collect in a transaction that the host commits once per
// round, so a run killed between rounds loses nothing it reported.
//
//   records(id, device, type, time, data BLOB)
//   alarms(id, device, alarm_id, name, active, time)
//
// Times are local wall-clock texts, "YYYY-MM-DD HH:MM:SS", like the unit's
// own time stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace smd {

class HistoryStore {
 public:
  // Opens or creates the file; null with `error` set when it cannot.
  static std::unique_ptr<HistoryStore> Open(const std::string& path, std::string& error);
  ~HistoryStore();  // commits what is pending
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Each false with last_error() set when SQLite refused the write.
  bool SaveRecord(std::uint32_t device, int type, const std::string& time,
                  const unsigned char* data, unsigned int length);
  bool SaveAlarm(std::uint32_t device, const std::string& alarm_id, const std::string& name,
                 bool active, const std::string& time);
  bool Commit();

  const std::string& last_error() const { return last_error_; }

 private:
  struct Database;
  explicit HistoryStore(std::unique_ptr<Database> database);
  bool Begin();
  bool Fail(const char* what);

  std::unique_ptr<Database> db_;
  bool in_transaction_ = false;
  std::string last_error_;
};

}  // namespace smd
