/*
 * Builds an audit entry from a command. MoveOf finds whether the command writes a guarded set
 * point and to what value; CommandAuditEntry starts from the offer's label and replaces it with
 * the set point and its new value when both are known.
 */
#include "host/board/audit_words.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "host/unit_types/unit_type.h"

namespace smd {

namespace {

struct SetPointMove {
  const GuardedSetPoint* set_point = nullptr;
  std::optional<int> value;
};

// The guarded set point the command writes, and the value, where it is
// one: its own command's one word, or a signal naming it in a text.
SetPointMove MoveOf(const CommandGuard& guard, const HostCommand& command) {
  SetPointMove move;
  move.set_point = FindGuardedSetPoint(guard, command.code);
  if (move.set_point != nullptr) {
    // A payload of another size leaves value empty: the set point is still known, so the entry can
    // have a before but gets no after.
    std::uint16_t word = 0;
    if (command.payload.size() == sizeof word) {
      std::memcpy(&word, command.payload.data(), sizeof word);  // this host's byte order
      move.value = word;
    }
    return move;
  }
  if (!guard.set_point_in_text) return move;
  if (const std::optional<SetPointWrite> write = guard.set_point_in_text(command)) {
    // The text may name a code the guard does not hold; the move then stays empty and the command
    // is worded by its label.
    move.set_point = FindGuardedSetPoint(guard, write->code);
    if (move.set_point != nullptr) move.value = write->value;
  }
  return move;
}

// Rounds to one decimal and drops it when it is zero: 21.46 gives 21.5, and 20.04 gives 20.
// std::to_string writes six decimals, so the text is cut.
std::string Number(double value) {
  const double rounded = std::round(value * 10) / 10;
  std::string text = std::to_string(rounded);
  const std::size_t point = text.find('.');
  if (std::fabs(rounded - std::round(rounded)) < 1e-9) return text.substr(0, point);
  return text.substr(0, point + 2);
}

std::string WithSymbol(double value, const GuardedSetPoint& set_point) {
  return set_point.symbol.empty() ? Number(value) : Number(value) + " " + set_point.symbol;
}

std::string OfferLabel(const UnitPlace& place, int code) {
  // A plugin without a known unit type, or a code it does not offer, falls back to the bare
  // number, such as command 7.
  if (const UnitType* type = UnitTypeOfPlugin(place.plugin)) {
    for (const CommandOffer& offer : type->commands()) {
      if (offer.code == code) return offer.label;
    }
  }
  return "command " + std::to_string(code);
}

}  // namespace

AuditEntry CommandAuditEntry(AuditKind kind, const UnitPlace& place, const HostCommand& command,
                             const TrendValues& present) {
  AuditEntry entry;
  entry.kind = kind;
  entry.who = command.author;
  entry.unit = place.data_id;
  entry.unit_name = place.name;
  entry.code = command.code;
  entry.payload = PayloadHex(command);
  entry.what = OfferLabel(place, command.code);
  const SetPointMove move = MoveOf(place.guard, command);
  if (move.set_point == nullptr) return entry;
  if (move.value) {
    entry.what = move.set_point->label + " to " + WithSymbol(*move.value, *move.set_point);
    entry.after = WithSymbol(*move.value, *move.set_point);
  }
  for (const auto& [key, value] : present) {
    if (key == move.set_point->key) entry.before = WithSymbol(value, *move.set_point);
  }
  return entry;
}

}  // namespace smd
