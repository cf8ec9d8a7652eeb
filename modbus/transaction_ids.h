// Modbus TCP transaction ids drawn at random (MODBUS Messaging on TCP/IP
// Implementation Guide, "MBAP Header": the client chooses the id, the
// server copies it into its answer). A counter lets a hostile peer, or
// anyone on the path, send an answer for the next request before that
// request exists, and have it taken: with a drawn id the frame it sends
// ahead matches no request but by a 1 in 65535 chance.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace smd {

class TransactionIds {
 public:
  TransactionIds();

  // A fresh id: never the one before it, nor the one after that (what a
  // peer that takes us for a counter sends ahead), nor `avoid` (a failed
  // request's, whose late answer may still come and must not pass for
  // this one's).
  std::uint16_t Next(std::optional<std::uint16_t> avoid = std::nullopt);

 private:
  bool Allowed(std::uint16_t id, std::optional<std::uint16_t> avoid) const;

  std::mt19937 engine_;
  std::uniform_int_distribution<std::uint32_t> draw_{0, 0xFFFF};
  bool drawn_ = false;
  std::uint16_t last_ = 0;
};

}  // namespace smd
