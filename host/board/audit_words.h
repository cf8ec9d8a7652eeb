// A command as the audit trail says it: what it does in words, the set
// point's value before it where the host knows it, and the value it sets.
// One wording for the refusals the guard check records and the commands
// the unit's run records.
#pragma once

#include <string>

#include "host/board/site_board.h"
#include "host/device_calls/command_guard.h"
#include "host/input/audit_entry.h"
#include "host/input/host_command.h"

namespace smd {

// An entry of `kind` for `command` to the unit at `place`: who, the unit,
// the command in words and as sent, the set point's value before (from
// `present`, where it is there) and the value it would set.
AuditEntry CommandAuditEntry(AuditKind kind, const UnitPlace& place, const HostCommand& command,
                             const TrendValues& present);

}  // namespace smd
