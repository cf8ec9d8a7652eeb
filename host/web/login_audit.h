// What of the HTTP API's logins goes into the audit trail: a refused token
// (who tried from where) at most once a minute per address, counting the
// refusals between, so a flood of guesses cannot flood the trail; and a
// token's use, the first time in an hour per token.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/input/audit_entry.h"

namespace smd::web {

class LoginAudit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kRefusalsEvery = std::chrono::minutes(1);
  static constexpr Clock::duration kUseEvery = std::chrono::hours(1);
  // Addresses and tokens remembered; past it the oldest are forgotten.
  static constexpr std::size_t kRemembered = 1024;

  // The entry to record for a refused token from `address`, if one is due.
  std::optional<AuditEntry> Refused(const std::string& address, Clock::time_point now);
  // The entry to record for the token `name` used from `address`, if one
  // is due.
  std::optional<AuditEntry> Used(const std::string& name, const std::string& address,
                                 Clock::time_point now);

 private:
  struct Seen {
    Clock::time_point recorded;
    std::size_t since = 0;  // refusals not yet recorded
  };
  static void Forget(std::map<std::string, Seen>& seen);

  std::mutex mutex_;
  std::map<std::string, Seen> refusals_;
  std::map<std::string, Seen> uses_;
};

}  // namespace smd::web
