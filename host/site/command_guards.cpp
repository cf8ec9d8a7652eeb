/*
 * Copies a unit type's set points and confirmed commands into a guard, and leaves decoding a
 * command's payload to a callback into the type.
 */
#include "host/site/command_guards.h"

namespace smd {

CommandGuard GuardOf(const UnitType& type, const SetPointLimits& limits) {
  CommandGuard guard;
  for (const SetPointControl& control : type.set_points()) {
    const ValueMeaning& value = control.value;
    const auto narrowed = limits.find(value.object_id);
    // An entry in `limits` replaces the type's range whole, min and max together; the two are not
    // intersected.
    const SetPointRange range = narrowed == limits.end() ? control.limits() : narrowed->second;
    guard.set_points.push_back({control.code, value.object_id, value.key, value.label, value.symbol,
                                range.min, range.max, control.confirm_step});
  }
  for (const CommandOffer& offer : type.commands()) {
    if (offer.confirm) guard.always_confirmed.push_back({offer.code, offer.label});
  }
  // Holds `type` by reference, so the type must outlive the guard and every copy of it.
  guard.set_point_in_text = [&type](const HostCommand& command) -> std::optional<SetPointWrite> {
    const std::optional<TextSetPoint> write =
        type.SetPointInText(command.code, command.payload.data(), command.payload.size());
    if (!write) return std::nullopt;
    return SetPointWrite{write->set_point_code, write->value};
  };
  return guard;
}

}  // namespace smd
