// The run's events as JSON lines: one object per line, each with "event"
// (its kind) and "device" (the data id). Texts are written as UTF-8, not
// escaped, so the unit's Chinese names read as they are.
//
// A line the file does not take (disk full, size limit) is left out whole,
// counted, and said once per episode of failures through the notice
// callback; the run goes on. A file with limits is rotated (see
// host/system/rotating_file.h); a rotation that fails is said the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "host/runtime/device_observer.h"
#include "host/system/rotating_file.h"
#include "sdk/json.h"

namespace smd {

struct EventLogOptions {
  FileLimits limits;  // none: one file that grows, as it always did
  // Leaves out the lines every round brings (records, alarm-point
  // reports) and keeps the ones that say something changed or was asked.
  bool changes_only = false;
};

class EventLog {
 public:
  // One line of text for a person, without a line break.
  using Notice = std::function<void(const std::string&)>;
  using Options = EventLogOptions;

  // Writes to `out`, flushing after every line.
  explicit EventLog(std::ostream& out, Notice notice = {});
  // Appends to the file at `path`, creating it when missing, so a restart
  // keeps the events of the run before; null with `error` set when it cannot
  // be opened.
  static std::unique_ptr<EventLog> Create(const std::string& path, std::string& error,
                                          Notice notice = {}, Options options = {});
  ~EventLog();

  void Record(std::uint32_t device, int type, const unsigned char* data, unsigned int length);
  void ThresholdCheck(std::uint32_t device, const smd::ThresholdCheck& check);
  // `reason`: why the host cleared it (the unit left the site); "" for the
  // unit's own transitions, which have no such member.
  void Alarm(std::uint32_t device, const std::string& id, const std::string& name, bool active,
             const std::string& reason = {});
  void Error(std::uint32_t device, const std::string& request, const std::string& message);
  void Command(std::uint32_t device, int code, int rc, std::optional<int> out, int result);
  void Snapshot(std::uint32_t device, const std::string& text);

  // On a site, every line of `device` names its bus ("bus" after "device").
  // Set before the workers start; a device without one carries no member,
  // so a single unit's lines read as they always have.
  void SetBus(std::uint32_t device, const std::string& bus);

  // Events left out because the file or stream did not take them.
  std::uint64_t lines_not_written() const;

 private:
  EventLog(std::unique_ptr<RotatingFile> file, std::string path, Notice notice, bool changes_only);
  void Write(const char* kind, std::uint32_t device, Json::Value fields);
  bool Put(const std::string& line, std::string& why, std::string& rotation_why);

  std::unique_ptr<RotatingFile> file_;  // or, when null, `out_`
  std::ostream* out_ = nullptr;
  const std::string name_;  // for notices
  const Notice notice_;
  const bool changes_only_ = false;
  std::unique_ptr<Json::StreamWriter> writer_;
  std::map<std::uint32_t, std::string> buses_;
  mutable std::mutex mutex_;
  std::uint64_t not_written_ = 0;
  bool failing_ = false;       // the last line was not written: an episode is under way
  bool not_rotating_ = false;  // the last rotation failed: said once until one succeeds
};

}  // namespace smd
