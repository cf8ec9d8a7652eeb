/*
 * Translates audit kinds to and from the words the trail stores, both by way of one table, and
 * writes a command's payload as hex text.
 */
#include "host/input/audit_entry.h"

#include <cstddef>
#include <iterator>

namespace smd {

namespace {

struct KindName {
  AuditKind kind;
  const char* name;
};

// Rows stand in the order of AuditKind, because AuditKindName uses the kind's value as the index.
// The assert below checks the count alone, so a new kind needs its row in the same place.
constexpr KindName kKindNames[] = {
    {AuditKind::kCommand, "command"},    {AuditKind::kCommandResult, "command-result"},
    {AuditKind::kRefused, "refused"},    {AuditKind::kLoginRefused, "login-refused"},
    {AuditKind::kTokenUse, "token-use"}, {AuditKind::kAcknowledgement, "acknowledgement"},
    {AuditKind::kReload, "reload"},
};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(AuditKind::kReload) + 1);

}  // namespace

const char* AuditKindName(AuditKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)].name;
}

std::optional<AuditKind> AuditKindNamed(const std::string& name) {
  for (const KindName& entry : kKindNames) {
    if (name == entry.name) return entry.kind;
  }
  return std::nullopt;
}

std::string PayloadHex(const HostCommand& command) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(command.payload.size() * 2);
  for (const unsigned char byte : command.payload) {
    // High half first: the byte 0x1F gives "1f".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace smd
