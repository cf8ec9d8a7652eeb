// Who may do what over HTTP: reads are open to this machine only, commands
// always need the bearer token, and none are taken without a token file.
// Decided from the client's address as the server sees it, so addresses
// other than loopback are tested here rather than by binding an interface.
// And the token file's own rule: a token a header can carry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/web/access_rules.h"
#include "host/web/token_file.h"
#include "host/web/token_hash.h"
#include "host_test_support.h"

namespace smd::web {
namespace {

constexpr char kToken[] = "s3cret-Token_42";
constexpr char kGood[] = "Bearer s3cret-Token_42";

TEST(HttpAccessTest, LoopbackIsThisMachineOnly) {
  for (const char* address : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(IsLoopback(address));
  }
  for (const char* address : {"128.0.0.1", "10.0.0.1", "192.168.1.127", "::2", "::ffff:10.0.0.1",
                              "fe80::1", "", "localhost", "127.0.0.1 "}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(IsLoopback(address));
  }
}

TEST(HttpAccessTest, ReadsNeedTheTokenFromElsewhereAndCommandsAlways) {
  struct Case {
    Need need;
    const char* address;
    const char* authorization;
    bool token_configured;
    Verdict verdict;
    bool named_locally = true;  // the Host header names this machine
  };
  const Case kCases[] = {
      {Need::kRead, "127.0.0.1", "", true, Verdict::kAllowed},
      {Need::kRead, "::1", "", false, Verdict::kAllowed},
      {Need::kRead, "192.0.2.7", "", true, Verdict::kUnauthorized},
      {Need::kRead, "192.0.2.7", kGood, true, Verdict::kAllowed},
      {Need::kRead, "2001:db8::7", kGood, true, Verdict::kAllowed},
      {Need::kRead, "192.0.2.7", "Bearer wrong", true, Verdict::kUnauthorized},
      {Need::kRead, "192.0.2.7", kGood, false, Verdict::kUnauthorized},
      {Need::kCommand, "127.0.0.1", "", true, Verdict::kUnauthorized},
      {Need::kCommand, "127.0.0.1", kGood, true, Verdict::kAllowed},
      {Need::kCommand, "127.0.0.1", "bearer s3cret-Token_42", true, Verdict::kAllowed},
      {Need::kCommand, "192.0.2.7", kGood, true, Verdict::kAllowed},
      {Need::kCommand, "127.0.0.1", "Bearer s3cret-Token_4", true, Verdict::kUnauthorized},
      {Need::kCommand, "127.0.0.1", "Bearer s3cret-Token_421", true, Verdict::kUnauthorized},
      {Need::kCommand, "127.0.0.1", "Basic s3cret-Token_42", true, Verdict::kUnauthorized},
      {Need::kCommand, "127.0.0.1", "s3cret-Token_42", true, Verdict::kUnauthorized},
      {Need::kCommand, "127.0.0.1", "Bearer ", true, Verdict::kUnauthorized},
      {Need::kCommand, "127.0.0.1", kGood, false, Verdict::kForbidden},
      // The token file's one token is an admin's.
      {Need::kAdmin, "192.0.2.7", kGood, true, Verdict::kAllowed},
      {Need::kAdmin, "127.0.0.1", "", true, Verdict::kUnauthorized},
      // A rebound name reaches loopback from this machine's own browser.
      {Need::kRead, "127.0.0.1", "", true, Verdict::kUnauthorized, false},
      {Need::kRead, "::1", "", false, Verdict::kUnauthorized, false},
      {Need::kRead, "127.0.0.1", kGood, true, Verdict::kAllowed, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.need == Need::kRead ? "read" : "command") + " from " + c.address +
                 " with '" + c.authorization + "'" + (c.token_configured ? "" : ", no token file") +
                 (c.named_locally ? "" : ", named elsewhere"));
    const TokenRing tokens = c.token_configured ? TokenRing::SingleAdmin(kToken) : TokenRing();
    const Access access = Decide(c.need, c.address, c.named_locally, c.authorization, tokens);
    EXPECT_EQ(access.verdict, c.verdict) << access.refusal;
    if (c.verdict == Verdict::kAllowed) {
      // Without a token, a read from this machine is a local viewer's.
      const bool token_used = c.token_configured && std::string(c.authorization) != "";
      EXPECT_EQ(access.who.name, token_used ? "admin" : kLocalReader);
      EXPECT_EQ(access.who.role, token_used ? Role::kAdmin : Role::kViewer);
    } else {
      EXPECT_FALSE(access.refusal.empty());
    }
  }
}

// Each need is a role's, and a token's role covers what the roles below
// it may do: a viewer only reads, an operator also commands, only an
// admin does what kAdmin guards. From elsewhere, so that no loopback read
// stands in for a role.
TEST(HttpAccessTest, ATokensRoleDecidesWhatItMayDo) {
  std::vector<TokenEntry> entries;
  for (const auto& [name, role] :
       {std::pair{"vera", Role::kViewer}, std::pair{"otto", Role::kOperator},
        std::pair{"ada", Role::kAdmin}}) {
    const std::string salt = std::string("salt-of-") + name;
    entries.push_back({name, role, salt, SaltedHash(salt, std::string("token-of-") + name)});
  }
  const TokenRing tokens(entries);
  struct Case {
    const char* name;
    Need need;
    Verdict verdict;
    const char* refusal;  // for kForbidden
  };
  const Case kCases[] = {
      {"vera", Need::kRead, Verdict::kAllowed, ""},
      {"vera", Need::kCommand, Verdict::kForbidden,
       "this token's role (viewer) may not send commands or acknowledge alarms"},
      {"vera", Need::kAdmin, Verdict::kForbidden,
       "this token's role (viewer) may not do this: it is an admin's"},
      {"otto", Need::kRead, Verdict::kAllowed, ""},
      {"otto", Need::kCommand, Verdict::kAllowed, ""},
      {"otto", Need::kAdmin, Verdict::kForbidden,
       "this token's role (operator) may not do this: it is an admin's"},
      {"ada", Need::kRead, Verdict::kAllowed, ""},
      {"ada", Need::kCommand, Verdict::kAllowed, ""},
      {"ada", Need::kAdmin, Verdict::kAllowed, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + ", need " + RoleName(RoleFor(c.need)));
    const std::string authorization = std::string("Bearer token-of-") + c.name;
    const Access access = Decide(c.need, "192.0.2.7", false, authorization, tokens);
    EXPECT_EQ(access.verdict, c.verdict);
    EXPECT_EQ(access.refusal, c.refusal);
    if (c.verdict == Verdict::kAllowed) {
      EXPECT_EQ(access.who.name, c.name);
    }
  }
  // A token no entry holds, empty or cut short, is nobody's.
  EXPECT_FALSE(tokens.Find("token-of-nobody"));
  EXPECT_FALSE(tokens.Find(""));
  EXPECT_EQ(Decide(Need::kRead, "192.0.2.7", false, "Bearer token-of-", tokens).verdict,
            Verdict::kUnauthorized);
}

TEST(HttpAccessTest, OnlyANameOfThisMachineCountsAsLocal) {
  struct Case {
    const char* host;  // the Host header; null: none sent
    const char* listen;
    bool local;
  };
  const Case kCases[] = {
      {nullptr, "127.0.0.1", true},
      {"localhost", "127.0.0.1", true},
      {"LocalHost:8080", "127.0.0.1", true},
      {"localhost.", "127.0.0.1", true},
      {"dash.localhost:9", "127.0.0.1", true},
      {"127.0.0.1:8080", "127.0.0.1", true},
      {"127.8.9.10", "0.0.0.0", true},
      {"[::1]:8080", "::1", true},
      {"controller.lan:8080", "controller.lan", true},
      {"[fe80::1]:80", "[fe80::1]", true},
      {"evil.example", "127.0.0.1", false},
      {"evil.example:8080", "0.0.0.0", false},
      {"localhost.evil.example", "127.0.0.1", false},
      {"127.0.0.1.evil.example", "127.0.0.1", false},
      {"notlocalhost", "127.0.0.1", false},
      {"192.0.2.7", "127.0.0.1", false},
      {"", "127.0.0.1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("Host ") + (c.host ? c.host : "(none)") + ", listening on " +
                 c.listen);
    const std::string host = c.host ? c.host : "";
    EXPECT_EQ(NamesThisMachine(c.host ? &host : nullptr, c.listen), c.local);
  }
}

// The token file is read as every secret's file is (secret_file_test.cpp);
// on top, the token must be what an HTTP header can carry.
TEST(HttpAccessTest, TheTokenIsWhatAHeaderCarries) {
  struct Case {
    const char* name;
    const char* content;
    mode_t mode;
    const char* token;  // null: refused
    bool warned;        // readable by others
  };
  const Case kCases[] = {
      {"visible ASCII", "abc-123_~!\n", 0600, "abc-123_~!", false},
      {"readable by all", "abc-123\n", 0644, "abc-123", true},
      {"a blank inside", "abc 123\n", 0600, nullptr, false},
      {"a blank inside, readable by all", "abc 123\n", 0644, nullptr, false},
      {"a tab inside", "abc\t123\n", 0600, nullptr, false},
      {"beyond ASCII", "abc\xC3\xA9\n", 0600, nullptr, false},
      {"a control character", "abc\x7F\n", 0600, nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = host_test::TempPath("token");
    std::ofstream(path) << c.content;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::string token, error, warning;
    const bool read = ReadTokenFile(path, token, error, warning);
    EXPECT_EQ(read, c.token != nullptr) << error;
    if (c.token != nullptr) {
      EXPECT_EQ(token, c.token);
    } else {
      EXPECT_EQ(error, "token file " + path +
                           ": the token has blanks or characters a header cannot carry");
    }
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace smd::web
