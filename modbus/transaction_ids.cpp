/*
 * Draws 16-bit ids and redraws until Allowed accepts one; last_ and drawn_ carry the previous id
 * over to the next call.
 */
#include "modbus/transaction_ids.h"

namespace smd {

TransactionIds::TransactionIds() : engine_(std::random_device{}()) {}

bool TransactionIds::Allowed(std::uint16_t id, std::optional<std::uint16_t> avoid) const {
  if (avoid.has_value() && id == avoid.value()) return false;
  if (!drawn_) return true;
  // The cast wraps the sum, so after 65535 it is 0 that is refused as the successor.
  return id != last_ && id != static_cast<std::uint16_t>(last_ + 1);
}

std::uint16_t TransactionIds::Next(std::optional<std::uint16_t> avoid) {
  std::uint16_t id = 0;
  do {
    id = static_cast<std::uint16_t>(draw_(engine_));
  } while (!Allowed(id, avoid));
  last_ = id;
  drawn_ = true;
  return id;
}

}  // namespace smd
