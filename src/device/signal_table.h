// Signal ids by which a client addresses the unit's controls (codes 310 and
// 320). Compared as whole, case-sensitive texts; every id is accepted under
// every alarm identifier scheme.
#pragma once

#include <array>
#include <string>

namespace ventorq {

enum class SignalAction { kUnitOn, kUnitOff, kReturnTempSetPoint, kReturnHumiditySetPoint };

struct Signal {
  const char* id;
  SignalAction action;
};

inline constexpr std::array<Signal, 7> kSignals{{
    {"601500201001", SignalAction::kUnitOn},
    {"140800280010", SignalAction::kUnitOn},
    {"601500200001", SignalAction::kUnitOff},
    {"140800300010", SignalAction::kUnitOff},
    {"6016A2101001", SignalAction::kReturnTempSetPoint},
    {"150800310010", SignalAction::kReturnTempSetPoint},
    {"150800340010", SignalAction::kReturnHumiditySetPoint},
}};

// Null when the id is not in the table.
inline const Signal* FindSignal(const std::string& id) {
  for (const Signal& signal : kSignals) {
    if (id == signal.id) return &signal;
  }
  return nullptr;
}

}  // namespace ventorq
