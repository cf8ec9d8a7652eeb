// An IPv4 address range written as people write it: "10.1.2.0/24", or one
// address ("10.1.2.7", a /32).
#pragma once

#include <cstdint>
#include <string>

namespace smd {

struct AddressRange {
  std::uint32_t network = 0;  // host order, the bits past the prefix zero
  std::uint32_t mask = 0;

  bool Holds(std::uint32_t address) const { return (address & mask) == network; }
};

// False with `why` when `text` is no range, or has bits set past its prefix
// (a mistyped range would admit other hosts than meant).
bool ParseAddressRange(const std::string& text, AddressRange& range, std::string& why);

}  // namespace smd
