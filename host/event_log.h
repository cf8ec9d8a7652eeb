// The run's events as JSON lines: one object per line, each with "event"
// (its kind) and "device" (the data id). Texts are written as UTF-8, not
// escaped, so the unit's Chinese names read as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "device_observer.h"
#include "sdk/json.h"

namespace smd {

class EventLog {
 public:
  // Writes to `out`, flushing after every line.
  explicit EventLog(std::ostream& out);
  // A new file at `path` (an existing one is replaced); null with `error`
  // set when it cannot be created.
  static std::unique_ptr<EventLog> Create(const std::string& path, std::string& error);
  ~EventLog();

  void Record(std::uint32_t device, int type, const unsigned char* data, unsigned int length);
  void ThresholdCheck(std::uint32_t device, const smd::ThresholdCheck& check);
  void Alarm(std::uint32_t device, const std::string& id, const std::string& name, bool active);
  void Error(std::uint32_t device, const std::string& request, const std::string& message);
  void Command(std::uint32_t device, int code, int rc, std::optional<int> out, int result);
  void Snapshot(std::uint32_t device, const std::string& text);

 private:
  explicit EventLog(std::unique_ptr<std::ostream> owned);
  void Write(const char* kind, std::uint32_t device, Json::Value fields);

  std::unique_ptr<std::ostream> owned_;
  std::ostream& out_;
  std::unique_ptr<Json::StreamWriter> writer_;
  std::mutex mutex_;
};

}  // namespace smd
