/*
 * Turns an entry into one unambiguous byte string and hashes it together with the previous entry's
 * hash. The writer uses the result to extend the chain and the reader to recompute it, so both
 * depend on the same bytes coming out for the same stored values.
 */
#include "host/history/audit_chain.h"

#include <openssl/sha.h>

#include <cstdint>

namespace smd {

const char kAuditChainStart[] = "0000000000000000000000000000000000000000000000000000000000000000";

namespace {

// The length prefix keeps member borders apart: "ab", "c" gives 2:ab1:c while "a", "bc" gives
// 1:a2:bc.
void Add(std::string& canonical, const std::string& member) {
  canonical += std::to_string(member.size());
  canonical += ':';
  canonical += member;
}

template <typename Number>
std::string Optional(const std::optional<Number>& value) {
  // No value becomes an empty member (0:), which differs from a stored zero (1:0).
  return value ? std::to_string(*value) : std::string();
}

}  // namespace

std::string AuditCanonical(const AuditEntry& entry) {
  std::string canonical;
  // Changing this order, or adding a member, changes the hash of entries already stored, and
  // Verify would then report them as altered.
  const std::string members[] = {std::to_string(entry.id),
                                 std::to_string(entry.epoch),
                                 entry.time,
                                 AuditKindName(entry.kind),
                                 entry.who.path,
                                 entry.who.name,
                                 entry.who.from,
                                 Optional(entry.unit),
                                 entry.unit_name,
                                 entry.what,
                                 Optional(entry.code),
                                 entry.payload,
                                 entry.before,
                                 entry.after,
                                 entry.result,
                                 std::to_string(entry.refers_to)};
  for (const std::string& member : members) Add(canonical, member);
  return canonical;
}

std::string AuditHash(const std::string& previous_hash, const AuditEntry& entry) {
  const std::string content = previous_hash + AuditCanonical(entry);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    // High half first, so byte 0xAF becomes "af".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace smd
