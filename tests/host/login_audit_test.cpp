// What the HTTP API's logins leave in the audit trail, on a clock the test
// moves: a flood of wrong tokens from one address is one entry a minute
// that counts the refusals between, other addresses are not held back by
// it, and a token's use is recorded once an hour.
#include "host/web/login_audit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using smd::web::LoginAudit;

TEST(LoginAuditTest, RefusalsFromOneAddressAreOneEntryAMinuteWithTheirCount) {
  LoginAudit logins;
  const LoginAudit::Clock::time_point start{};
  const struct {
    const char* title;
    std::chrono::seconds at;
    const char* address;
    const char* result;  // nullptr: no entry due
  } kCases[] = {
      {"the first", 0s, "192.0.2.7", "refused (401)"},
      {"again at once", 1s, "192.0.2.7", nullptr},
      {"another address", 2s, "192.0.2.8", "refused (401)"},
      {"a flood", 30s, "192.0.2.7", nullptr},
      {"just short of the minute", 59s, "192.0.2.7", nullptr},
      {"the minute passed", 60s, "192.0.2.7",
       "refused (401), 4 times since the last entry for this address"},
      {"a quiet while after", 600s, "192.0.2.7", "refused (401)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const auto entry = logins.Refused(c.address, start + c.at);
    ASSERT_EQ(entry.has_value(), c.result != nullptr);
    if (!entry) continue;
    EXPECT_EQ(entry->kind, smd::AuditKind::kLoginRefused);
    EXPECT_EQ(entry->who.from, c.address);
    EXPECT_EQ(entry->result, c.result);
  }
}

TEST(LoginAuditTest, ATokensUseIsRecordedOnceAnHour) {
  LoginAudit logins;
  const LoginAudit::Clock::time_point start{};
  EXPECT_TRUE(logins.Used("admin", "192.0.2.7", start));
  EXPECT_FALSE(logins.Used("admin", "192.0.2.9", start + 59min));
  EXPECT_TRUE(logins.Used("operator", "192.0.2.9", start + 59min));
  const auto again = logins.Used("admin", "192.0.2.9", start + 60min);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, smd::AuditKind::kTokenUse);
  EXPECT_EQ(again->who.name, "admin");
  EXPECT_EQ(again->who.from, "192.0.2.9");
}

}  // namespace
