// A client's command checked against its unit's guard, with the set point's
// present value read from the unit first when the check needs it: one check
// for every client path (HTTP, MQTT).
#pragma once

#include <chrono>
#include <cstddef>

#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "host/device_calls/command_guard.h"

namespace smd {

// A snapshot for the check waits behind at most the round under way; a
// unit that does not answer leaves the value unknown, and a move from an
// unknown value is confirmed.
inline constexpr std::chrono::milliseconds kGuardSnapshotLimit{5000};

GuardVerdict CheckOnBoard(const SiteBoard& board, SiteActions& actions, std::size_t unit,
                          const HostCommand& command);

}  // namespace smd
