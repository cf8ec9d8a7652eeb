// What a client may have the site do: run a command on a unit, or read a
// unit's snapshot now, the unit named by its index on the board. Both run
// on the unit's bus worker between rounds; the caller waits for them,
// bounded, and a stop of the host ends the wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "host/board/site_board.h"
#include "host/device_calls/device_calls.h"
#include "host/input/audit_entry.h"
#include "host/input/host_command.h"

namespace smd {

class SiteActions {
 public:
  enum class Reply {
    kDone,
    kNoSuchUnit,
    kTimedOut,  // queued, but not done within the limit
    kStopping,  // the host is stopping: nothing more is run
  };

  virtual ~SiteActions() = default;
  virtual Reply CommandUnit(std::size_t unit, const HostCommand& command,
                            std::chrono::milliseconds limit, CommandOutcome& outcome) = 0;
  // The unit's snapshot and trend values, read onto the board.
  virtual Reply ReadSnapshot(std::size_t unit, std::chrono::milliseconds limit) = 0;
  // Adds `entry` to the site's audit trail, which gives it its id and the
  // time now, and returns the id; 0 where no trail is kept. Never waits
  // for the database: any client thread may call it.
  virtual std::uint64_t Audit(AuditEntry entry) {
    static_cast<void>(entry);
    return 0;
  }
  // The board's alarm of the unit `data_id` was acknowledged (it carries
  // the acknowledgement) by `author` (its path, name and address): kept in
  // the history, when the site keeps one. Never waits for the disk.
  virtual void AlarmAcknowledged(std::uint32_t data_id, const ActiveAlarm& alarm,
                                 const CommandAuthor& author) {
    (void)data_id;
    (void)alarm;
    (void)author;
  }
};

}  // namespace smd
