// Commands that can stop cooling, through smdhost as a client sends them:
// a set point outside the unit's limits (its type's, narrowed by the site,
// a unit's over the site's) is refused before anything is sent, and
// switching off or a large move waits for "confirm". What was sent is
// read from the host's own command lines.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "http_site.h"

namespace {

using host_test::Eventually;
using host_test::ParseJson;
using http_test::ListeningSite;
using http_test::WithToken;

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Unit 1 narrows the site's 18..27 °C to 18..25 °C; unit 2 keeps the site's.
constexpr char kSite[] = R"({"name": "guarded", "interval": 0.2,
  "http": {"listen": "127.0.0.1:9", "tokenFile": "token"},
  "limits": {"return_temperature_set_point": {"min": 18, "max": 27}},
  "buses": [{"name": "bench", "simulate": {"slaves": [1, 2]},
             "units": [{"dataId": 1, "slave": 1, "name": "CRAC-1",
                        "limits": {"return_temperature_set_point": {"max": 25}}},
                       {"dataId": 2, "slave": 2}]}]})";

struct Limits {
  int min;
  int max;
};

TEST(SmdhostCommandGuardTest, HttpRefusesOutsideTheLimitsAndUnconfirmedWithNothingSent) {
  ListeningSite site("guarded", kSite);
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client("127.0.0.1", site.port());
  client.set_read_timeout(30, 0);  // a command is answered within 10 s
  // The units' set points are known once a round has read them (24 °C at
  // the simulated unit's start); until then every move is confirmed.
  for (const char* unit : {"1", "2"}) {
    ASSERT_TRUE(Eventually([&] {
      const httplib::Result snapshot = client.Get(std::string("/api/units/") + unit + "/snapshot");
      return snapshot && snapshot->status == 200;
    })) << site.host().error_text();
  }
  const struct {
    const char* title;
    int unit;
    const char* body;
    int status;
    Limits limits;  // 422 only
  } kCases[] = {
      {"a trim", 1, R"({"code": 106, "words": [25]})", 200, {}},
      {"the unit's own max, confirmed",
       1,
       R"({"code": 106, "words": [25], "confirm": true})",
       200,
       {}},
      {"inside the site's, above the unit's",
       1,
       R"({"code": 106, "words": [26], "confirm": true})",
       422,
       {18, 25}},
      {"below the site's", 1, R"({"code": 106, "words": [17], "confirm": true})", 422, {18, 25}},
      {"the operators' 99 °C", 1, R"({"code": 106, "words": [99]})", 422, {18, 25}},
      {"a large move", 1, R"({"code": 106, "words": [19]})", 409, {}},
      {"a large move, confirmed", 1, R"({"code": 106, "words": [19], "confirm": true})", 200, {}},
      {"switch off", 1, R"({"code": 102})", 409, {}},
      {"switch off, confirm false", 1, R"({"code": 102, "confirm": false})", 409, {}},
      {"confirm that is no boolean", 1, R"({"code": 102, "confirm": "yes"})", 400, {}},
      {"the site's max on the other unit",
       2,
       R"({"code": 106, "words": [27], "confirm": true})",
       200,
       {}},
      {"above the site's", 2, R"({"code": 106, "words": [28], "confirm": true})", 422, {18, 27}},
      {"humidity below the type's",
       2,
       R"({"code": 110, "words": [29], "confirm": true})",
       422,
       {30, 80}},
      {"switch off, confirmed", 2, R"({"code": 102, "confirm": true})", 200, {}},
      // The set point named by its signal keeps the set point's limits.
      {"99 °C by its signal, confirmed",
       1,
       R"({"code": 310, "text": "{\"signal_id\":\"150800310010\",\"SetValue\":\"99\"}",
           "confirm": true})",
       422,
       {18, 25}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const httplib::Result answer = client.Post("/api/units/" + std::to_string(c.unit) + "/commands",
                                               WithToken(), c.body, "application/json");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status) << answer->body;
    const Json::Value document = ParseJson(answer->body);
    if (c.status == 200) {
      EXPECT_EQ(document["result"], 1) << answer->body;
      continue;
    }
    EXPECT_TRUE(document["error"].isString()) << answer->body;
    if (c.status == 409) {
      EXPECT_NE(answer->body.find(R"(add \"confirm\": true)"), std::string::npos) << answer->body;
    }
    if (c.unit == 1 && c.status != 400) {
      EXPECT_NE(answer->body.find("unit 1 'CRAC-1'"), std::string::npos) << answer->body;
    }
    if (c.status == 422) {
      EXPECT_EQ(document["limits"]["min"], c.limits.min) << answer->body;
      EXPECT_EQ(document["limits"]["max"], c.limits.max) << answer->body;
    }
  }

  // The page offers each unit what the host lets through.
  const struct {
    int unit;
    Limits temperature;
  } kServed[] = {{1, {18, 25}}, {2, {18, 27}}};
  for (const auto& served : kServed) {
    SCOPED_TRACE(served.unit);
    const httplib::Result type = client.Get("/api/units/" + std::to_string(served.unit) + "/type");
    ASSERT_TRUE(type && type->status == 200);
    bool found = false;
    const Json::Value document = ParseJson(type->body);
    for (const Json::Value& command : document["commands"]) {
      if (command["code"] == 102) {
        EXPECT_EQ(command["confirm"], true);
      }
      if (command["code"] != 106) continue;
      found = true;
      EXPECT_EQ(command["setPoint"]["min"], served.temperature.min);
      EXPECT_EQ(command["setPoint"]["max"], served.temperature.max);
      EXPECT_EQ(command["setPoint"]["confirmStep"], 3);
    }
    EXPECT_TRUE(found) << document["commands"];
  }

  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
  // Only what was let through reached a unit.
  for (const char* refused :
       {"106:words:26", "106:words:17", "106:words:99", "106:words:28", "110:words:29"}) {
    EXPECT_EQ(Count(exit.err, std::string("command ") + refused), 0) << refused << "\n" << exit.err;
  }
  EXPECT_EQ(Count(exit.err, "command 106:words:25"), 2) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 106:words:19"), 1) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 102"), 1) << exit.err;
}

// The command line is explicit in itself: its commands need no "confirm",
// but one outside the unit type's limits stops the host before anything
// is opened, saying why.
TEST(SmdhostCommandGuardTest, TheCommandLineRefusesAValueOutsideTheTypesLimits) {
  const struct {
    const char* command;
    const char* said;
  } kRefused[] = {
      {"106:words:36",
       "--command '106:words:36': Return air temperature set point 36 °C of unit "
       "1 is outside its limits 15..35 °C: nothing was sent"},
      {"106:words:14", "outside its limits 15..35 °C"},
      {"110:words:81",
       "Return air humidity set point 81 %RH of unit 1 is outside its limits "
       "30..80 %RH"},
      // By signal: the plug-in would refuse 3277 itself (it cannot be
      // written as a 16-bit tenfold), 99 it would write.
      {R"(310:text:{"signal_id":"150800310010","SetValue":"99"})",
       "Return air temperature set point 99 °C of unit 1 is outside its limits 15..35 °C"},
      {R"(310:text:{"signal_id":"6016A2101001","SetValue":3277})", "3277 °C"},
      {R"(310:text:{"signal_id":"150800340010","SetValue":"20.5"})",
       "Return air humidity set point 20 %RH"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.command);
    const host_test::Exit exit =
        host_test::RunHost({"--simulate", "--rounds", "1", "--command", c.command});
    EXPECT_EQ(exit.status, 2) << exit.err;
    EXPECT_NE(exit.err.find(c.said), std::string::npos) << exit.err;
    EXPECT_EQ(exit.err.find("round 1"), std::string::npos) << exit.err;  // nothing opened
  }
  const host_test::Exit taken = host_test::RunHost(
      {"--simulate", "--rounds", "1", "--command", "106:words:35", "--command", "102"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(Count(taken.err, "command 106:words:35: rc 0, out 1, result 1"), 1) << taken.err;
  EXPECT_EQ(Count(taken.err, "command 102: rc 0, out 1, result 1"), 1) << taken.err;
}

}  // namespace
