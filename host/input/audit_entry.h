// One entry of the site's audit trail: who did what to which unit, when,
// and how it ended. Every client path (HTTP, MQTT, the Modbus server, the
// command line) hands entries of this one form to the trail
// (SiteActions::Audit); the history keeps them append-only, each chained to
// the one before by its hash (host/history/audit_trail.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/input/host_command.h"

namespace smd {

enum class AuditKind {
  kCommand,          // recorded before the command is sent
  kCommandResult,    // its outcome, pointing at the kCommand entry
  kRefused,          // a command the host would not send (limits, unconfirmed)
  kLoginRefused,     // a request with a wrong token
  kTokenUse,         // a token used (the first time in an hour)
  kAcknowledgement,  // an alarm acknowledged by a person
  kReload,           // the site file read again
};

// "command", "command-result", "refused", "login-refused", "token-use",
// "acknowledgement", "reload": the words the trail stores and shows.
const char* AuditKindName(AuditKind kind);
std::optional<AuditKind> AuditKindNamed(const std::string& name);

struct AuditEntry {
  AuditKind kind = AuditKind::kCommand;
  CommandAuthor who;
  std::optional<std::uint32_t> unit;  // the unit's data id; none for the site
  std::string unit_name;
  std::string what;             // in words: "Switch off", "Supply air set point to 21 °C"
  std::optional<int> code;      // the command as sent
  std::string payload;          // its bytes in hex, "" for none
  std::string before;           // the value before, where known
  std::string after;            // the value after, where known
  std::string result;           // how it ended, in words
  std::uint64_t refers_to = 0;  // the entry this one follows (a result its command)

  // Given by the trail as it takes the entry.
  std::uint64_t id = 0;
  std::int64_t epoch = 0;  // seconds since 1970, UTC
  std::string time;        // local, "YYYY-MM-DD HH:MM:SS"
  // Read back from the history: the chain's hashes, in hex.
  std::string previous_hash;
  std::string hash;
};

// The bytes of a command's payload as the trail stores them: lower-case hex.
std::string PayloadHex(const HostCommand& command);

}  // namespace smd
