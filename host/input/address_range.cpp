/*
 * Reads an IPv4 address or ADDRESS/BITS text into a network and mask in host byte order, setting
 * `range` only on success.
 */
#include "host/input/address_range.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace smd {

bool ParseAddressRange(const std::string& text, AddressRange& range, std::string& why) {
  const std::size_t slash = text.find('/');
  // Without a slash this takes the whole text, and the prefix stays 32, a single address.
  const std::string address = text.substr(0, slash);
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    // Length and digits are checked before atoi, so it sees 0 to 99 at most.
    if (bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos ||
        (prefix = std::atoi(bits.c_str())) > 32) {
      why = "'" + text + "' has no prefix length of 0..32 after '/'";
      return false;
    }
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    why = "'" + text + "' is no IPv4 address or ADDRESS/BITS range";
    return false;
  }
  // Shifting a 32-bit value by 32 is undefined: /0 is the empty mask.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  const std::uint32_t network = ntohl(parsed.s_addr);
  // With /24 the mask is 0xFFFFFF00, so a last byte other than 0 is refused.
  if ((network & ~mask) != 0) {
    why = "'" + text + "' has address bits set past its /" + std::to_string(prefix) + " prefix";
    return false;
  }
  range = {network, mask};
  return true;
}

}  // namespace smd
