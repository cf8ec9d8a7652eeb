// The audit trail's chain: each entry's hash is the SHA-256 of the hash of
// the entry before it and of its own canonical content, so altering any
// entry, or taking one out, breaks the chain from there on. The trail is
// append-only (a command's result is a second entry pointing at the
// first, never an update of it), so each entry is hashed once, as it is
// written, and never again.
#pragma once

#include <string>

#include "host/input/audit_entry.h"

namespace smd {

// The hash the first entry of a trail follows: 64 zeros.
extern const char kAuditChainStart[];

// Every stored member of `entry` but its hashes, each as its length, a
// colon and its bytes, in a fixed order: no two entries share it, whatever
// their texts hold.
std::string AuditCanonical(const AuditEntry& entry);

// SHA-256 of `previous_hash` and AuditCanonical(entry), in lower-case hex.
std::string AuditHash(const std::string& previous_hash, const AuditEntry& entry);

}  // namespace smd
