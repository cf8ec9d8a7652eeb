/*
 * Turns refused and accepted logins into audit entries, or into nothing while the last entry for
 * the same address or token name is too recent. Both methods run under one mutex, judge by the
 * caller's `now`, and hand the entry back for the caller to record.
 */
#include "host/web/login_audit.h"

#include <algorithm>

namespace smd::web {

void LoginAudit::Forget(std::map<std::string, Seen>& seen) {
  // Called with the mutex held and just before an insert, so a map never grows past kRemembered.
  // An evicted address loses its count of unrecorded refusals.
  if (seen.size() < kRemembered) return;
  const auto oldest = std::min_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
    return a.second.recorded < b.second.recorded;
  });
  seen.erase(oldest);
}

std::optional<AuditEntry> LoginAudit::Refused(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = refusals_.find(address);
  if (found != refusals_.end() && now - found->second.recorded < kRefusalsEvery) {
    ++found->second.since;
    return std::nullopt;
  }
  // The refusal at hand is counted too: one recorded, five more held back within the minute, and
  // the next after it reports 6 times.
  const std::size_t count = found == refusals_.end() ? 1 : found->second.since + 1;
  if (found == refusals_.end()) {
    Forget(refusals_);
    found = refusals_.emplace(address, Seen{}).first;
  }
  // Stamped only when an entry is made, so refusals held back do not prolong the wait.
  found->second = {now, 0};
  AuditEntry entry;
  entry.kind = AuditKind::kLoginRefused;
  entry.who = {"http", "", address};
  entry.what = "a wrong bearer token";
  entry.result = count == 1 ? "refused (401)"
                            : "refused (401), " + std::to_string(count) +
                                  " times since the last entry for this address";
  return entry;
}

std::optional<AuditEntry> LoginAudit::Used(const std::string& name, const std::string& address,
                                           Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = uses_.find(name);
  if (found != uses_.end() && now - found->second.recorded < kUseEvery) return std::nullopt;
  if (found == uses_.end()) {
    Forget(uses_);
    found = uses_.emplace(name, Seen{}).first;
  }
  found->second = {now, 0};
  AuditEntry entry;
  entry.kind = AuditKind::kTokenUse;
  entry.who = {"http", name, address};
  entry.what = "the bearer token of " + name + " used";
  entry.result = "accepted";
  return entry;
}

}  // namespace smd::web
