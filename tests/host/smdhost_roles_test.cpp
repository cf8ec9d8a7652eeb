// Tokens with names and roles, end to end: `smdhost token add` makes the
// tokens file and prints each token once; smdhost serving a site with
// that file lets a viewer read but not command (403, nothing reaches the
// unit), an operator command, tells each who it is (GET /api/whoami),
// and refuses a wrong token (401); a reload takes the file as it is then.
// The single token file of older sites still speaks for an admin named
// "admin".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "http_site.h"

namespace http_test {
namespace {

constexpr char kSetPoint[] = R"({"code": 106, "words": [23], "confirm": true})";

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A folder for a tokens file, gone with the test; named apart from the
// site's own folder, which ListeningSite empties as it starts.
class TokensFolder {
 public:
  TokensFolder() : folder_(host_test::TempPath("tokens-folder-" + std::to_string(++made_))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~TokensFolder() { std::filesystem::remove_all(folder_); }
  std::string tokens() const { return folder_ + "/tokens"; }

  // `smdhost token add` for NAME in ROLE.
  host_test::Exit Add(const std::string& name, const std::string& role) const {
    return host_test::RunHost({"token", "add", "--file", tokens(), name, role});
  }

 private:
  static inline int made_ = 0;
  const std::string folder_;
};

// One simulated unit served over HTTP, its tokens from `tokens_member`
// ("tokensFile" or "tokenFile" and its path).
std::string SiteJson(const std::string& tokens_member) {
  return R"({"name": "roles", "interval": 0.2,
      "http": {"listen": "127.0.0.1:9", )" +
         tokens_member + R"(},
      "buses": [{"name": "bench", "simulate": {"slaves": [1]},
                 "units": [{"dataId": 1, "slave": 1}]}]})";
}

httplib::Client ClientOf(ListeningSite& site) {
  httplib::Client client(site.address(), site.port());
  client.set_read_timeout(30, 0);  // a command is answered within 10 s
  return client;
}

TEST(SmdhostRolesTest, TokenAddPrintsEachTokenOnceAndKeepsOnlyItsHash) {
  TokensFolder folder;
  const host_test::Exit first = folder.Add("vera", "viewer");
  ASSERT_EQ(first.status, 0) << first.err;
  // Standard output is the token and nothing else: a script takes it whole.
  EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{64}\n"))) << first.out;
  EXPECT_EQ(first.err, "");
  const std::string token = first.out.substr(0, 64);
  struct stat status {};
  ASSERT_EQ(stat(folder.tokens().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string kept = FileText(folder.tokens());
  EXPECT_EQ(kept.find(token), std::string::npos) << "the file holds the token itself";
  EXPECT_TRUE(std::regex_match(kept, std::regex("vera viewer sha256:[0-9a-f]{32}:[0-9a-f]{64}\n")))
      << kept;

  const host_test::Exit second = folder.Add("otto", "operator");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out, first.out);

  struct Refusal {
    const char* name;
    const char* role;
    const char* said;
  };
  const Refusal kRefusals[] = {
      {"vera", "admin", "the name vera is there already"},
      {"two words", "viewer", "the name holds a blank"},
      {"tab\there", "viewer", "the name holds a blank"},
      {"root", "superuser", "the role is to be viewer, operator or admin"},
      {"", "viewer", "the name is empty"},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(std::string(r.name) + " " + r.role);
    const host_test::Exit refused = folder.Add(r.name, r.role);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(r.said), std::string::npos) << refused.err;
  }
  const host_test::Exit listed = host_test::RunHost({"token", "list", "--file", folder.tokens()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "vera viewer\notto operator\n");

  // A file someone broke by hand is not added to: its faults come first.
  std::ofstream(folder.tokens(), std::ios::app) << "a line gone wrong\n";
  const host_test::Exit broken = folder.Add("zoe", "viewer");
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("line 3: expected NAME ROLE sha256:SALT:HASH"), std::string::npos)
      << broken.err;
  EXPECT_EQ(FileText(folder.tokens()).find("zoe"), std::string::npos);
}

TEST(SmdhostRolesTest, AViewerReadsAnOperatorCommandsAndEachIsToldWhoItIs) {
  TokensFolder folder;
  std::map<std::string, httplib::Headers> as;
  for (const auto& [name, role] :
       {std::pair{"vera", "viewer"}, std::pair{"otto", "operator"}, std::pair{"ada", "admin"}}) {
    const host_test::Exit added = folder.Add(name, role);
    ASSERT_EQ(added.status, 0) << added.err;
    as[name] = WithToken(added.out.substr(0, 64));
  }
  ListeningSite site("roles", SiteJson(R"("tokensFile": ")" + folder.tokens() + "\""));
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client = ClientOf(site);

  struct Who {
    const char* label;
    httplib::Headers headers;
    int status;
    const char* name;
    const char* role;
  };
  const Who kWho[] = {
      {"no token, from this machine", {}, 200, "local", "viewer"},
      {"vera", as["vera"], 200, "vera", "viewer"},
      {"otto", as["otto"], 200, "otto", "operator"},
      {"ada", as["ada"], 200, "ada", "admin"},
      // Wrong also where reads need none: the page is to learn it.
      {"a wrong token", WithToken(std::string(64, '0')), 401, "", ""},
  };
  for (const Who& w : kWho) {
    SCOPED_TRACE(w.label);
    const httplib::Result result = client.Get("/api/whoami", w.headers);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, w.status) << result->body;
    if (w.status != 200) continue;
    const Json::Value who = host_test::ParseJson(result->body);
    EXPECT_EQ(who["name"], w.name);
    EXPECT_EQ(who["role"], w.role);
  }

  // The viewer reads, and is refused the command before the unit sees it.
  EXPECT_EQ(client.Get("/api/units/1", as["vera"])->status, 200);
  const httplib::Result refused =
      client.Post("/api/units/1/commands", as["vera"], kSetPoint, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(host_test::ParseJson(refused->body)["error"],
            "this token's role (viewer) may not send commands or acknowledge alarms");
  const httplib::Result wrong = client.Post(
      "/api/units/1/commands", WithToken(std::string(64, '0')), kSetPoint, "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  const httplib::Result done =
      client.Post("/api/units/1/commands", as["otto"], kSetPoint, "application/json");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
  EXPECT_EQ(host_test::ParseJson(done->body)["rc"], 0);

  // What each role may read or do beside commands: the trail is an
  // operator's to read, its export an admin's; acknowledging an
  // operator's. Only the refusals are asked here (403); the others pass
  // the role and answer by what the site holds.
  struct Ask {
    const char* path;
    bool post;
    const char* who;
    bool refused;
  };
  const Ask asks[] = {
      {"/api/audit", false, "vera", true},
      {"/api/audit", false, "otto", false},
      {"/api/export.csv?unit=1&what=audit", false, "otto", true},
      {"/api/export.csv?unit=1&what=audit", false, "ada", false},
      {"/api/export.csv?unit=1&what=trends", false, "vera", false},
      {"/api/units/1/alarms/602400101013/ack", true, "vera", true},
      {"/api/units/1/alarms/602400101013/ack", true, "otto", false},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(std::string(ask.who) + " " + ask.path);
    const httplib::Result result =
        ask.post ? client.Post(ask.path, as[ask.who], "{}", "application/json")
                 : client.Get(ask.path, as[ask.who]);
    ASSERT_TRUE(result);
    if (ask.refused) {
      EXPECT_EQ(result->status, 403) << result->body;
    } else {
      EXPECT_NE(result->status, 403) << result->body;
      EXPECT_NE(result->status, 401) << result->body;
    }
  }

  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
  // The operator's command ran, once: the viewer's never reached the unit.
  std::size_t commands = 0;
  for (auto at = exit.err.find("command 106"); at != std::string::npos;
       at = exit.err.find("command 106", at + 1)) {
    ++commands;
  }
  EXPECT_EQ(commands, 1u) << exit.err;
  // Neither a token nor a hash is ever said.
  for (const auto& [name, headers] : as) {
    const std::string token = headers.find("Authorization")->second.substr(7);
    EXPECT_EQ(exit.err.find(token), std::string::npos) << name;
  }
}

TEST(SmdhostRolesTest, TheSingleTokenFileStillSpeaksForAnAdmin) {
  ListeningSite site("single", SiteJson(R"("tokenFile": "token")"));
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client = ClientOf(site);
  const httplib::Result who = client.Get("/api/whoami", WithToken());
  ASSERT_TRUE(who);
  ASSERT_EQ(who->status, 200) << who->body;
  EXPECT_EQ(host_test::ParseJson(who->body)["name"], "admin");
  EXPECT_EQ(host_test::ParseJson(who->body)["role"], "admin");
  const httplib::Result done =
      client.Post("/api/units/1/commands", WithToken(), kSetPoint, "application/json");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
  EXPECT_EQ(client.Post("/api/units/1/commands", WithToken("guess"), kSetPoint, "application/json")
                ->status,
            401);
}

// A token added while the host runs is taken at the next reload (SIGHUP),
// and one removed from the file is refused from then on.
TEST(SmdhostRolesTest, AReloadTakesTheTokensFileAsItIsNow) {
  TokensFolder folder;
  const host_test::Exit first = folder.Add("otto", "operator");
  ASSERT_EQ(first.status, 0) << first.err;
  ListeningSite site("reload", SiteJson(R"("tokensFile": ")" + folder.tokens() + "\""));
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client = ClientOf(site);
  const httplib::Headers otto = WithToken(first.out.substr(0, 64));
  const host_test::Exit second = folder.Add("nina", "viewer");
  ASSERT_EQ(second.status, 0) << second.err;
  const httplib::Headers nina = WithToken(second.out.substr(0, 64));
  const auto status_of = [&client](const httplib::Headers& headers) {
    const httplib::Result result = client.Get("/api/whoami", headers);
    return result ? result->status : 0;
  };
  EXPECT_EQ(status_of(nina), 401);  // not read yet

  // Otto's line gone, Nina's kept.
  const std::string text = FileText(folder.tokens());
  std::ofstream(folder.tokens(), std::ios::trunc) << text.substr(text.find("nina "));
  kill(site.host().pid(), SIGHUP);
  EXPECT_TRUE(host_test::Eventually([&] { return status_of(nina) == 200; }))
      << site.host().error_text();
  EXPECT_EQ(status_of(otto), 401);
  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// A tokens file with a bad line stops the start, by its line's number,
// never showing the line.
TEST(SmdhostRolesTest, ABadTokensFileStopsTheStart) {
  TokensFolder folder;
  const std::string pasted = "0123456789abcdef0123456789abcdef";
  std::ofstream(folder.tokens()) << "# ours\n" << pasted << "\n";
  chmod(folder.tokens().c_str(), 0600);
  const std::string site = folder.tokens() + ".json";
  std::ofstream(site) << SiteJson(R"("tokensFile": "tokens")");
  const host_test::Exit exit = host_test::RunHost({"--site", site, "--http", "127.0.0.1:0"});
  EXPECT_EQ(exit.status, 2) << exit.err;
  EXPECT_NE(exit.err.find("tokens file " + folder.tokens() +
                          ": line 2: expected NAME ROLE sha256:SALT:HASH"),
            std::string::npos)
      << exit.err;
  EXPECT_EQ(exit.err.find(pasted), std::string::npos);
}

}  // namespace
}  // namespace http_test
