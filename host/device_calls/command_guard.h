// What keeps a client's command from stopping cooling by a slip: each set
// point's limits (the unit type's, narrowed by the site) and how far it may
// move without confirmation, and the commands confirmed every time. Plain
// data, made once per unit at start (host/site/command_guards.h) and
// checked by every client path before anything is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/device_calls/trend_values.h"
#include "host/input/host_command.h"

namespace smd {

struct GuardedSetPoint {
  int code = 0;
  std::string id;      // the limits' name in a site file: "return_temperature_set_point"
  std::string key;     // the snapshot member holding its present value
  std::string label;   // "Return air temperature set point"
  std::string symbol;  // "°C"
  int min = 0;         // both ends taken
  int max = 0;
  int confirm_step = 0;  // a move by more than this is confirmed
};

// A command confirmed whatever it carries: "Switch off".
struct ConfirmedCommand {
  int code = 0;
  std::string label;
};

// A guarded set point a command writes through a text payload, and the
// value it would write there.
struct SetPointWrite {
  int code = 0;  // the set point's own command code
  int value = 0;
};

struct CommandGuard {
  std::vector<GuardedSetPoint> set_points;
  std::vector<ConfirmedCommand> always_confirmed;
  // Reads a command that sets a set point through its text (a signal naming
  // it), as the unit does; none for any other command. Unset: no command
  // does.
  std::function<std::optional<SetPointWrite>(const HostCommand&)> set_point_in_text;
};

struct GuardVerdict {
  enum class Kind {
    kAllowed,
    kOutsideLimits,  // refused: nothing is to be sent
    kUnconfirmed,    // refused until the client adds "confirm": true
  };
  Kind kind = Kind::kAllowed;
  std::string message;                         // one sentence for the client; empty when allowed
  const GuardedSetPoint* set_point = nullptr;  // the one the command sets, if any
};

// A unit as messages name it: "unit 11 'CRAC-3'", or "unit 11" unnamed.
std::string UnitCalled(std::uint32_t data_id, const std::string& name);

// The guarded set point `code` sets; null when none.
const GuardedSetPoint* FindGuardedSetPoint(const CommandGuard& guard, int code);

// Whether `command` may be sent, given the unit's `present` values (its
// last snapshot read; a set point missing there is unknown, and a move
// from an unknown value is confirmed). `unit` names the unit in messages.
GuardVerdict CheckCommand(const CommandGuard& guard, const HostCommand& command,
                          const TrendValues& present, const std::string& unit);

// Whether checking `command` wants the unit's present values: it sets a
// guarded set point and is not confirmed yet.
bool WantsPresentValue(const CommandGuard& guard, const HostCommand& command);

}  // namespace smd
