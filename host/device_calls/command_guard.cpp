/*
 * Decides whether a client's command may be sent, and words the refusal when it may not.
 * CheckCommand looks first for a set point with the command's own code, then for one written
 * through text, and last for commands that need confirming every time. Limits hold even for a
 * confirmed command; confirmation only lifts the step and always-confirm rules. Verdicts point
 * into the guard's own set points, so the guard must outlive them unchanged.
 */
#include "host/device_calls/command_guard.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace smd {

namespace {

constexpr char kAddConfirm[] = "add \"confirm\": true to send it";

std::string Number(double value) {
  // Set points are whole units; a present value read in tenths keeps one.
  const double rounded = std::round(value);
  // The small tolerance lets a value such as 21.9999999999, left by floating-point arithmetic,
  // print as "22".
  if (std::fabs(value - rounded) < 1e-9) return std::to_string(static_cast<long long>(rounded));
  // to_string writes six decimals, of which the cut keeps one: 22.46 becomes 22.500000, then
  // "22.5".
  std::string text = std::to_string(std::round(value * 10) / 10);
  return text.substr(0, text.find('.') + 2);
}

std::string WithUnit(double value, const GuardedSetPoint& set_point) {
  return Number(value) + " " + set_point.symbol;
}

// The set point's new value: the command's one word. A payload of any other
// size sets nothing (the device takes exactly one word), so it is not read.
std::optional<int> NewValue(const HostCommand& command) {
  std::uint16_t word = 0;
  // Tested before the copy, since memcpy would read past the end of a shorter payload.
  if (command.payload.size() != sizeof word) return std::nullopt;
  // The word is unsigned, so the value is 0..65535: a client that packs -1 into it is judged as
  // 65535.
  std::memcpy(&word, command.payload.data(), sizeof word);  // this host's byte order
  return word;
}

// A linear search by name; the first match wins, and no match means that the value is unknown,
// which is not the same as 0.
std::optional<double> PresentValue(const TrendValues& present, const std::string& key) {
  for (const auto& [name, value] : present) {
    if (name == key) return value;
  }
  return std::nullopt;
}

GuardVerdict Refused(GuardVerdict::Kind kind, std::string message,
                     const GuardedSetPoint* set_point = nullptr) {
  return {kind, std::move(message), set_point};
}

// Both ends are allowed: with limits 18..27, 18 and 27 pass while 17 and 28 are refused.
bool Outside(const GuardedSetPoint& set_point, int value) {
  return value < set_point.min || value > set_point.max;
}

GuardVerdict OutsideLimits(const GuardedSetPoint& set_point, int value, const std::string& unit) {
  return Refused(GuardVerdict::Kind::kOutsideLimits,
                 set_point.label + " " + WithUnit(value, set_point) + " of " + unit +
                     " is outside its limits " + Number(set_point.min) + ".." +
                     WithUnit(set_point.max, set_point) + ": nothing was sent",
                 &set_point);
}

// The tests run from the firmest to the mildest: limits, then the client's confirmation, then the
// size of the move. Even the allowed verdict carries the set point, so a caller can tell which one
// is concerned.
GuardVerdict CheckSetPoint(const GuardedSetPoint& set_point, const HostCommand& command,
                           const TrendValues& present, const std::string& unit) {
  GuardVerdict allowed{GuardVerdict::Kind::kAllowed, {}, &set_point};
  const std::optional<int> value = NewValue(command);
  if (!value) return allowed;
  // Must stay ahead of the `confirmed` test, or "confirm": true would carry a value past the
  // limits.
  if (Outside(set_point, *value)) return OutsideLimits(set_point, *value, unit);
  if (command.confirmed) return allowed;
  const std::optional<double> now = PresentValue(present, set_point.key);
  // With no present value the move cannot be measured, so it counts as a large one.
  if (!now) {
    return Refused(GuardVerdict::Kind::kUnconfirmed,
                   set_point.label + " of " + unit + " is not known now, so " +
                       WithUnit(*value, set_point) + " may be a large move: " + kAddConfirm,
                   &set_point);
  }
  // Works in both directions, and a move of exactly the step passes: with a step of 3, from 22 to
  // 25 or 19 is allowed, to 26 is refused.
  if (std::fabs(*value - *now) > set_point.confirm_step) {
    return Refused(GuardVerdict::Kind::kUnconfirmed,
                   set_point.label + " of " + unit + " from " + WithUnit(*now, set_point) + " to " +
                       WithUnit(*value, set_point) + " is more than " +
                       WithUnit(set_point.confirm_step, set_point) + " at once: " + kAddConfirm,
                   &set_point);
  }
  return allowed;
}

}  // namespace

std::string UnitCalled(std::uint32_t data_id, const std::string& name) {
  const std::string unit = "unit " + std::to_string(data_id);
  return name.empty() ? unit : unit + " '" + name + "'";
}

// The pointer refers to an element of `guard.set_points` and dangles once that vector changes or
// is destroyed.
const GuardedSetPoint* FindGuardedSetPoint(const CommandGuard& guard, int code) {
  for (const GuardedSetPoint& set_point : guard.set_points) {
    if (set_point.code == code) return &set_point;
  }
  return nullptr;
}

// Lets a caller skip fetching values that CheckCommand would not use. It looks at the command's
// own code only, as a write through text is never measured as a move.
bool WantsPresentValue(const CommandGuard& guard, const HostCommand& command) {
  return !command.confirmed && FindGuardedSetPoint(guard, command.code) != nullptr;
}

GuardVerdict CheckCommand(const CommandGuard& guard, const HostCommand& command,
                          const TrendValues& present, const std::string& unit) {
  // Returns for good: a code that is a guarded set point never reaches the list of always
  // confirmed commands below.
  if (const GuardedSetPoint* set_point = FindGuardedSetPoint(guard, command.code)) {
    return CheckSetPoint(*set_point, command, present, unit);
  }
  // A set point written by its signal keeps the set point's limits; such a
  // command is confirmed every time (below), so no move is measured.
  if (guard.set_point_in_text) {
    // An unset std::function throws when called, hence the test above. An empty answer means that
    // the command writes no set point.
    if (const std::optional<SetPointWrite> write = guard.set_point_in_text(command)) {
      // Looked up by the code of the set point written, not by the code of the command that
      // carries it.
      const GuardedSetPoint* set_point = FindGuardedSetPoint(guard, write->code);
      // Only a value outside the limits ends the check here; one within them goes on to the
      // confirmation rule below.
      if (set_point != nullptr && Outside(*set_point, write->value)) {
        return OutsideLimits(*set_point, write->value, unit);
      }
    }
  }
  for (const ConfirmedCommand& confirmed : guard.always_confirmed) {
    if (confirmed.code == command.code && !command.confirmed) {
      return Refused(GuardVerdict::Kind::kUnconfirmed,
                     confirmed.label + " " + unit + " may stop its cooling: " + kAddConfirm);
    }
  }
  // The default verdict: allowed, with no message and no set point, also for a write through text
  // that passed.
  return {};
}

}  // namespace smd
