// smdhost --site with --http, run as a process and asked over HTTP as a
// client would: every endpoint answers from the running site; every
// refusal has its status and an {"error"} body; a command changes the
// unit's set point and the next snapshot shows it; the stream of events
// carries rounds, commands, alarms and changes of state as they happen;
// and what is wrong with the listener's settings stops the host at start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "event_reader.h"
#include "host/system/local_time.h"
#include "http_site.h"
#include "support/ports.h"
#include "support/sim_process.h"

namespace http_test {
namespace {

constexpr char kChartScript[] = "/usr/share/javascript/chart.js/chart.min.js";
struct SiteOptions {
  bool token_file = true;
  std::string tcp_port;              // "": no TCP bus
  std::string listen = "127.0.0.1";  // the address to listen on and ask at
};

// An IPv4 address of this machine that is not loopback, up; none on a
// machine without a network.
std::optional<std::string> NonLoopbackAddress() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* each = all; each && !found; each = each->ifa_next) {
    if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET) continue;
    if ((each->ifa_flags & IFF_UP) == 0 || (each->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(all);
  return found;
}

// The site file of two simulated units on one bus ("bench": slave 1, and
// slave 2, named, with alarm coil 19 raised), optionally a third unit over TCP
// ("lan"), with its token file beside it.
std::string SiteFile(const SiteOptions& options) {
  std::string buses = R"(
      {"name": "bench", "simulate": {"slaves": [1, {"slave": 2, "alarms": [19]}]},
       "units": [{"dataId": 1, "slave": 1},
                 {"dataId": 2, "slave": 2, "name": "CRAC-2", "location": "hall B"}]})";
  if (!options.tcp_port.empty()) {
    // Lost at the first failed round: the test decides when that is.
    buses += R"(,
      {"name": "lan", "tcp": "127.0.0.1:)" +
             options.tcp_port + R"(", "timeoutMs": 2000,
       "units": [{"dataId": 3, "slave": 1,
                  "config": {"host": {"communicationLostAfter": 1}}}]})";
  }
  const std::string token = options.token_file ? R"(, "tokenFile": "token")" : "";
  return R"({"name": "room-a", "interval": 0.2,
      "history": "history.db", "trendPeriod": 1,
      "http": {"listen": "127.0.0.1:9")" +
         token + R"(},
      "buses": [)" +
         buses + "]}";
}

// That site run by smdhost listening on a free port, asked as a client.
class HttpSite : public ListeningSite {
 public:
  explicit HttpSite(const SiteOptions& options)
      : ListeningSite("http", SiteFile(options), options.listen) {}

  httplib::Client Client() const {
    httplib::Client client(address(), port());
    client.set_read_timeout(30, 0);  // a command is answered within 10 s
    return client;
  }
  // GET `path` as JSON; null when it does not answer 200.
  Json::Value Get(const std::string& path) const {
    const httplib::Result result = Client().Get(path.c_str());
    if (!result || result->status != 200) return Json::Value();
    return ParseJson(result->body);
  }
};

TEST(SmdhostHttpTest, EveryReadEndpointAnswersFromTheRunningSite) {
  HttpSite site({});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  // Both units polled, and the raised alarm of slave 2 active.
  Json::Value units;
  ASSERT_TRUE(Eventually([&] {
    units = site.Get("/api/units");
    return units.size() == 2 && units[0]["state"] == "ok" && units[1]["state"] == "ok" &&
           units[1]["activeAlarms"] == 1;
  })) << units.toStyledString();
  EXPECT_EQ(units[0]["dataId"], 1);
  EXPECT_EQ(units[0]["bus"], "bench");
  EXPECT_EQ(units[1]["slave"], 2);
  EXPECT_EQ(units[0]["plugin"], "ventorq.so");
  // A name and a location only where the site file gives them.
  EXPECT_FALSE(units[0].isMember("name"));
  EXPECT_FALSE(units[0].isMember("location"));
  EXPECT_EQ(units[1]["name"], "CRAC-2");
  EXPECT_EQ(units[1]["location"], "hall B");
  EXPECT_TRUE(units[0]["lastRound"].isString());
  EXPECT_TRUE(units[0]["lastRoundEpoch"].isInt64());
  EXPECT_GT(units[0]["roundMs"].asDouble(), 0);
  EXPECT_TRUE(units[0]["values"].isObject());

  const Json::Value site_document = site.Get("/api/site");
  EXPECT_EQ(site_document["name"], "room-a");
  ASSERT_EQ(site_document["buses"].size(), 1u);
  const Json::Value& bus = site_document["buses"][0];
  EXPECT_EQ(bus["name"], "bench");
  EXPECT_EQ(bus["link"].asString().rfind("RTU ", 0), 0u) << bus["link"];
  EXPECT_EQ(bus["units"].size(), 2u);
  EXPECT_GT(bus["rounds"]["completed"].asUInt64(), 0u);
  EXPECT_GT(bus["counters"]["requests"].asUInt64(), 0u);
  EXPECT_EQ(site_document["units"].size(), 2u);

  // The detail carries the active alarm and the snapshot, read for it.
  const Json::Value detail = site.Get("/api/units/2");
  ASSERT_EQ(detail["alarms"].size(), 1u) << detail.toStyledString();
  EXPECT_EQ(detail["name"], "CRAC-2");
  EXPECT_EQ(detail["alarms"][0]["id"], "602400101013");
  EXPECT_EQ(detail["alarms"][0]["name"], "滤网压差报警");
  EXPECT_TRUE(detail["alarms"][0]["since"].isString());
  EXPECT_TRUE(detail["snapshot"].isObject());
  EXPECT_TRUE(detail["snapshot"]["回风温度"].isNumeric()) << detail.toStyledString();

  httplib::Client client = site.Client();
  const httplib::Result snapshot = client.Get("/api/units/1/snapshot");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->status, 200);
  EXPECT_EQ(snapshot->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(ParseJson(snapshot->body)["回风温度设定"].isNumeric()) << snapshot->body;
  // A read unit is watched: its values follow its snapshot.
  ASSERT_TRUE(Eventually([&] { return site.Get("/api/units")[0]["values"].isMember("回风温度"); }));

  // The history holds samples of the trend and the raised alarm: both are
  // found from the epoch until now (the default end).
  const std::string trend_path =
      "/api/units/1/trend?key=%E5%9B%9E%E9%A3%8E%E6%B8%A9%E5%BA%A6&from=0";
  Json::Value trend;
  ASSERT_TRUE(Eventually([&] {
    trend = site.Get(trend_path);
    return trend["points"].size() >= 2;
  })) << trend.toStyledString();
  EXPECT_EQ(trend["dataId"], 1);
  EXPECT_EQ(trend["key"], "回风温度");
  EXPECT_EQ(trend["points"][0]["value"].asDouble(), 24.0) << trend.toStyledString();
  EXPECT_LE(trend["points"][0]["epoch"].asInt64(), trend["points"][1]["epoch"].asInt64());
  Json::Value alarms;
  ASSERT_TRUE(Eventually([&] {
    alarms = site.Get("/api/units/2/alarms?from=0");
    return alarms["transitions"].size() >= 1;
  })) << alarms.toStyledString();
  EXPECT_EQ(alarms["dataId"], 2);
  EXPECT_EQ(alarms["transitions"][0]["id"], "602400101013") << alarms.toStyledString();
  // A span that ends before the first sample holds nothing.
  EXPECT_EQ(
      site.Get("/api/units/1/trend?key=%E5%9B%9E%E9%A3%8E%E6%B8%A9%E5%BA%A6&from=0&to=1")["points"]
          .size(),
      0u);

  const httplib::Result metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  for (const char* sample : {"smdhost_rounds_total{bus=\"bench\",unit=\"1\"} ",
                             "smdhost_unit_up{bus=\"bench\",unit=\"2\",name=\"CRAC-2\"} 1",
                             "smdhost_active_alarms{bus=\"bench\",unit=\"2\",name=\"CRAC-2\"} 1",
                             "smdhost_link_requests_total{bus=\"bench\"} ",
                             "smdhost_round_duration_seconds_count{bus=\"bench\",unit=\"1\"} "}) {
    EXPECT_NE(metrics->body.find(sample), std::string::npos) << sample << "\n" << metrics->body;
  }

  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  const httplib::Result chart = client.Get("/static/chart.min.js");
  ASSERT_TRUE(chart);
  if (std::filesystem::exists(kChartScript)) {
    EXPECT_EQ(chart->status, 200);
    EXPECT_EQ(chart->body.size(), std::filesystem::file_size(kChartScript));
  } else {
    EXPECT_EQ(chart->status, 404);
  }

  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// The unit's own names stay the keys and ids; the English words come
// beside them: the values' labels, and each alarm's label and group in the
// active list, the history and the stream alike.
TEST(SmdhostHttpTest, ValuesAndAlarmsCarryEnglishWordsBesideTheUnitsNames) {
  HttpSite site({});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  Json::Value units;
  ASSERT_TRUE(Eventually([&] {
    units = site.Get("/api/units");
    return units.size() == 2 && units[1]["activeAlarms"] == 1 &&
           units[0]["values"].isMember("回风温度");
  })) << units.toStyledString();
  for (const std::string& key : units[0]["values"].getMemberNames()) {
    EXPECT_TRUE(units[0]["valueLabels"][key].isString()) << key;
  }
  EXPECT_EQ(units[0]["valueLabels"]["回风温度"], "Return air temperature");
  EXPECT_EQ(units[0]["valueLabels"]["回风湿度设定"], "Return air humidity set point");

  const Json::Value detail = site.Get("/api/units/2");
  ASSERT_EQ(detail["alarms"].size(), 1u) << detail.toStyledString();
  const Json::Value& active = detail["alarms"][0];
  EXPECT_EQ(active["id"], "602400101013");
  EXPECT_EQ(active["name"], "滤网压差报警");
  EXPECT_EQ(active["label"], "Filter differential pressure high (filter clogged)");
  EXPECT_EQ(active["group"], "filter");

  Json::Value history;
  ASSERT_TRUE(Eventually([&] {
    history = site.Get("/api/units/2/alarms?from=0");
    return history["transitions"].size() > 0;
  }));
  const Json::Value& raised = history["transitions"][0];
  EXPECT_EQ(raised["name"], "滤网压差报警");
  EXPECT_EQ(raised["label"], active["label"]);
  EXPECT_EQ(raised["group"], "filter");
  EXPECT_EQ(site.host().Finish(SIGTERM).status, 0);
}

TEST(SmdhostHttpTest, RefusalsHaveTheirStatusAndSayWhy) {
  HttpSite site({});
  HttpSite no_token({false, ""});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  ASSERT_GT(no_token.port(), 0) << no_token.host().error_text();
  struct Case {
    const char* name;
    const HttpSite* host;
    const char* method;
    std::string path;
    httplib::Headers headers;
    const char* content_type;
    std::string body;
    int status;
  };
  const std::string set_point = R"({"code": 106, "words": [22]})";
  const httplib::Headers token = WithToken();
  const Case kCases[] = {
      {"no token", &site, "POST", "/api/units/1/commands", {}, "application/json", set_point, 401},
      {"wrong token", &site, "POST", "/api/units/1/commands", WithToken("guess"),
       "application/json", set_point, 401},
      {"no token file", &no_token, "POST", "/api/units/1/commands", token, "application/json",
       set_point, 403},
      {"bad body", &site, "POST", "/api/units/1/commands", token, "application/json",
       R"({"code": 106, "words": [22], "text": "22"})", 400},
      {"no JSON", &site, "POST", "/api/units/1/commands", token, "application/json", "{", 400},
      {"unknown code", &site, "POST", "/api/units/1/commands", token, "application/json",
       R"({"code": 801})", 400},
      {"wrong content type", &site, "POST", "/api/units/1/commands", token, "text/plain", set_point,
       415},
      {"too large", &site, "POST", "/api/units/1/commands", token, "application/json",
       R"({"code": 310, "text": ")" + std::string(5000, 'x') + "\"}", 413},
      {"unknown unit", &site, "POST", "/api/units/9/commands", token, "application/json", set_point,
       404},
      {"unknown unit read", &site, "GET", "/api/units/9", {}, nullptr, "", 404},
      {"no data id", &site, "GET", "/api/units/one/snapshot", {}, nullptr, "", 404},
      {"unknown trend", &site, "GET", "/api/units/1/trend?key=nope", {}, nullptr, "", 404},
      {"trend without key", &site, "GET", "/api/units/1/trend", {}, nullptr, "", 400},
      {"bad time", &site, "GET", "/api/units/1/alarms?from=yesterday", {}, nullptr, "", 400},
      {"unknown path", &site, "GET", "/api/nothing", {}, nullptr, "", 404},
      {"write to a read", &site, "DELETE", "/api/site", {}, nullptr, "", 405},
      {"read of commands", &site, "GET", "/api/units/1/commands", {}, nullptr, "", 405},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    httplib::Client client = c.host->Client();
    const httplib::Result result = [&] {
      const std::string method = c.method;
      if (method == "POST") return client.Post(c.path.c_str(), c.headers, c.body, c.content_type);
      if (method == "DELETE") return client.Delete(c.path.c_str(), c.headers);
      return client.Get(c.path.c_str(), c.headers);
    }();
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << result->body;
    EXPECT_TRUE(ParseJson(result->body)["error"].isString()) << result->body;
    if (c.status == 401) {
      EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Bearer");
    }
  }
  // The token never shows on the console.
  for (HttpSite* host : {&site, &no_token}) {
    const host_test::Exit exit = host->host().Finish(SIGTERM);
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err.find(kToken), std::string::npos) << exit.err;
  }
}

// The numbers' texts that follow each `lead` in `text`.
std::vector<std::string> NumbersAfter(const std::string& text, const std::string& lead) {
  std::vector<std::string> numbers;
  for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
    const std::size_t start = at + lead.size();
    const std::size_t end = text.find_first_not_of("-+.0123456789eE", start);
    if (end != start) numbers.push_back(text.substr(start, end - start));
  }
  return numbers;
}

// A tenth other than .0 and .5, which single precision cannot hold.
bool HasOddTenth(const std::vector<std::string>& numbers) {
  return std::any_of(numbers.begin(), numbers.end(),
                     [](const std::string& n) { return std::lround(std::stod(n) * 10) % 5 != 0; });
}

// `format` of the UTC instant `epoch`, e.g. "%Y-%m-%dT%H:%M:%S".
std::string Utc(std::int64_t epoch, const char* format) {
  const time_t seconds = static_cast<time_t>(epoch);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  return std::string(text, strftime(text, sizeof text, format, &utc));
}

// The history's local text with its blank escaped for a query, or the
// blank replaced.
std::string LocalIn(std::int64_t epoch, const std::string& blank) {
  std::string text = smd::LocalTimeText(epoch);
  return text.replace(text.find(' '), 1, blank);
}

// Each form a client may give a time in, and the text of an instant in
// it as a query carries it.
struct TimeForm {
  const char* name;
  std::function<std::string(std::int64_t)> text;
};

const TimeForm kTimeForms[] = {
    {"epoch seconds", [](std::int64_t e) { return std::to_string(e); }},
    {"local text", [](std::int64_t e) { return LocalIn(e, "%20"); }},
    {"ISO 8601 local", [](std::int64_t e) { return LocalIn(e, "T"); }},
    {"ISO 8601 UTC", [](std::int64_t e) { return Utc(e, "%Y-%m-%dT%H:%M:%SZ"); }},
    {"a fraction and Z", [](std::int64_t e) { return Utc(e, "%Y-%m-%dT%H:%M:%S.000Z"); }},
    {"+01:00 escaped", [](std::int64_t e) { return Utc(e + 3600, "%Y-%m-%dT%H:%M:%S%%2B01:00"); }},
    // A query decodes a bare '+' as a blank: the offset must survive it.
    {"+01:00 bare", [](std::int64_t e) { return Utc(e + 3600, "%Y-%m-%dT%H:%M:%S+01:00"); }},
    {"-05:30", [](std::int64_t e) { return Utc(e - 19800, "%Y-%m-%dT%H:%M:%S-05:30"); }},
};

// The alarm raised on slave 2 at start is read back from the history with
// `from` and `to` in every form, each naming exactly the transition's
// instant; times given out have their epoch beside them; a malformed time
// and a wrong trend key say what would be right.
TEST(SmdhostHttpTest, HistoryReadsTakeEveryTimeFormAndTimesComeWithEpochs) {
  HttpSite site({});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client = site.Client();
  client.set_url_encode(false);  // the query as written, a bare '+' too
  const auto get = [&client](const std::string& path) {
    const httplib::Result result = client.Get(path.c_str());
    return result && result->status == 200 ? ParseJson(result->body) : Json::Value();
  };
  Json::Value transitions;
  ASSERT_TRUE(Eventually([&] {
    transitions = get("/api/units/2/alarms?from=0")["transitions"];
    return transitions.size() >= 1;
  })) << transitions.toStyledString();
  const std::int64_t raised = transitions[0]["epoch"].asInt64();
  EXPECT_EQ(smd::EpochOfLocalText(transitions[0]["time"].asString()), raised);

  for (const TimeForm& form : kTimeForms) {
    SCOPED_TRACE(form.name);
    // From its instant on, the transition is the first; to a second
    // before it, there is none.
    const Json::Value from = get("/api/units/2/alarms?from=" + form.text(raised));
    ASSERT_GE(from["transitions"].size(), 1u) << from.toStyledString();
    EXPECT_EQ(from["transitions"][0]["epoch"].asInt64(), raised);
    const Json::Value to = get("/api/units/2/alarms?from=0&to=" + form.text(raised - 1));
    EXPECT_TRUE(to["transitions"].isArray()) << to.toStyledString();
    EXPECT_EQ(to["transitions"].size(), 0u) << to.toStyledString();
  }
  const std::string key = "%E5%9B%9E%E9%A3%8E%E6%B8%A9%E5%BA%A6";  // 回风温度
  Json::Value points;
  ASSERT_TRUE(Eventually([&] {
    points = get("/api/units/1/trend?key=" + key + "&from=0")["points"];
    return points.size() >= 1;
  })) << points.toStyledString();
  const std::int64_t sampled = points[0]["epoch"].asInt64();
  const Json::Value trend =
      get("/api/units/1/trend?key=" + key + "&from=" + Utc(sampled, "%Y-%m-%dT%H:%M:%SZ") +
          "&to=" + Utc(sampled + 3600, "%Y-%m-%dT%H:%M:%S%%2B01:00"));
  ASSERT_GE(trend["points"].size(), 1u) << trend.toStyledString();
  EXPECT_EQ(trend["points"][0]["epoch"].asInt64(), sampled);

  // The active alarm's raising, with its epoch.
  const Json::Value detail = get("/api/units/2");
  ASSERT_EQ(detail["alarms"].size(), 1u) << detail.toStyledString();
  EXPECT_EQ(detail["alarms"][0]["sinceEpoch"].asInt64(),
            smd::EpochOfLocalText(detail["alarms"][0]["since"].asString()).value_or(-1));

  const struct {
    const char* path;
    int status;
    std::vector<std::string> said;
  } kRefusals[] = {
      {"/api/units/2/alarms?from=yesterday",
       400,
       {"\"from\"", "epoch seconds", "YYYY-MM-DDTHH:MM:SS", "+01:00"}},
      {"/api/units/2/alarms?to=2026-12-16T23:45:00%2B25:00",
       400,
       {"\"to\"", "YYYY-MM-DD HH:MM:SS"}},
      {"/api/units/1/trend?key=nope", 404, {"送风温度", "回风温度", "回风湿度设定"}},
  };
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.path);
    const httplib::Result result = client.Get(refusal.path);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, refusal.status);
    const std::string error = ParseJson(result->body)["error"].asString();
    for (const std::string& said : refusal.said) {
      EXPECT_NE(error.find(said), std::string::npos) << said << " in " << error;
    }
  }
  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

TEST(SmdhostHttpTest, ACommandChangesTheSetPointTheNextSnapshotShows) {
  HttpSite site({});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  // Confirmed: right after the start the unit's set point may not be known.
  const httplib::Result result =
      site.Client().Post("/api/units/1/commands", WithToken(),
                         R"({"code": 106, "words": [22], "confirm": true})", "application/json");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  ASSERT_EQ(result->status, 200) << result->body;
  const Json::Value outcome = ParseJson(result->body);
  EXPECT_EQ(outcome["dataId"], 1);
  EXPECT_EQ(outcome["code"], 106);
  EXPECT_EQ(outcome["rc"], 0);
  EXPECT_EQ(outcome["out"], 1);
  EXPECT_EQ(outcome["result"], 1);
  EXPECT_EQ(outcome["meaning"], "confirmed");
  Json::Value detail;
  EXPECT_TRUE(Eventually([&] {
    detail = site.Get("/api/units/1");
    return detail["snapshot"]["回风温度设定"] == 22.0;
  })) << detail.toStyledString();
  // The other unit's set point is its own.
  EXPECT_EQ(site.Get("/api/units/2")["snapshot"]["回风温度设定"], 24.0);

  // The return air settles towards the new set point through tenths the
  // unit divides in single precision (23.9 arrives as 23.8999996...). Once
  // the values and the trend show such a tenth, every number the API, the
  // trend and the metrics give out has the unit's one decimal.
  const std::string trend_path =
      "/api/units/1/trend?key=%E5%9B%9E%E9%A3%8E%E6%B8%A9%E5%BA%A6&from=0";
  std::string units;
  std::string trend;
  EXPECT_TRUE(Eventually([&] {
    const httplib::Result units_read = site.Client().Get("/api/units");
    const httplib::Result trend_read = site.Client().Get(trend_path.c_str());
    if (!units_read || !trend_read) return false;
    units = units_read->body;
    trend = trend_read->body;
    return HasOddTenth(NumbersAfter(units, "\"回风温度\":")) &&
           HasOddTenth(NumbersAfter(trend, "\"value\":"));
  })) << units
      << "\n"
      << trend;
  const httplib::Result metrics = site.Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  std::vector<std::string> given = NumbersAfter(trend, "\"value\":");
  // The detail: its values and every number of its snapshot.
  const httplib::Result detail_read = site.Client().Get("/api/units/1");
  ASSERT_TRUE(detail_read);
  for (const std::string& number : NumbersAfter(detail_read->body, "\":")) given.push_back(number);
  for (const char* key : {"送风温度", "回风温度", "回风湿度", "回风温度设定", "回风湿度设定"}) {
    for (const std::string& number : NumbersAfter(units, std::string("\"") + key + "\":")) {
      given.push_back(number);
    }
    const std::string sample = std::string("key=\"") + key + "\"} ";
    for (const std::string& number : NumbersAfter(metrics->body, sample)) given.push_back(number);
  }
  EXPECT_GT(given.size(), 10u);
  for (const std::string& number : given) {
    const std::size_t point = number.find('.');
    EXPECT_TRUE(point == std::string::npos || point + 2 == number.size()) << number;
  }
  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.err.find("unit 1 (bench slave 1): command 106:words:22: rc 0, out 1, result 1"),
            std::string::npos)
      << exit.err;
}

// The unit on the TCP bus loses its peer when the test says so: its
// communication-lost alarm and its change of state come on the stream.
TEST(SmdhostHttpTest, TheEventStreamCarriesRoundsCommandsAlarmsAndStates) {
  test_support::SimOnTcp peer({"--slave", "1"});
  ASSERT_GT(peer.port(), 0) << peer.listening_line();
  HttpSite site({true, std::to_string(peer.port())});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  EventReader events(site.Client());

  const auto unit = [](int data_id) {
    return [data_id](const Json::Value& data) { return data["dataId"] == data_id; };
  };
  // A subscriber watches every unit: the round carries fresh values.
  const auto round = events.Next("round", [](const Json::Value& data) {
    return data["dataId"] == 1 && data["values"].isMember("回风温度");
  });
  ASSERT_TRUE(round) << site.host().error_text();
  EXPECT_EQ(round->data["state"], "ok");
  EXPECT_TRUE(round->data["lastRound"].isString());
  EXPECT_TRUE(round->data["lastRoundEpoch"].isInt64());
  EXPECT_GT(round->data["roundMs"].asDouble(), 0);
  EXPECT_EQ(events.content_type(), "");  // still streaming

  const httplib::Result on = site.Client().Post("/api/units/2/commands", WithToken(),
                                                R"({"code": 100})", "application/json");
  ASSERT_TRUE(on);
  ASSERT_EQ(on->status, 200) << on->body;
  const auto command = events.Next("command", unit(2));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->data["code"], 100);
  EXPECT_EQ(command->data["result"], ParseJson(on->body)["result"]);
  // What came of it in words, as the command's own answer says it.
  EXPECT_TRUE(command->data["meaning"].isString()) << command->data.toStyledString();
  EXPECT_EQ(command->data["meaning"], ParseJson(on->body)["meaning"]);

  peer.Finish(SIGKILL);
  const auto alarm = events.Next("alarm", unit(3));
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->data["id"], "communication-lost");
  EXPECT_EQ(alarm->data["active"], true);
  EXPECT_TRUE(alarm->data["time"].isString());
  const auto lost = events.Next("state", unit(3));
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->data["state"], "lost");
  const Json::Value detail = site.Get("/api/units/3");
  EXPECT_EQ(detail["state"], "lost");
  EXPECT_EQ(detail["alarms"][0]["id"], "communication-lost") << detail.toStyledString();

  // A stop ends the stream: the host does not wait for its reader.
  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_TRUE(events.Ended());
  EXPECT_EQ(events.content_type(), "text/event-stream");
}

// A unit switched off by a command (unit 3, served by ventorq-sim, whose
// run state follows its switch) reads off in /api/units, on the event
// stream and in /metrics while its neighbours stay on, and works again once
// switched on: the run state comes from the unit's own reports, not from
// the command sent.
TEST(SmdhostHttpTest, AUnitSwitchedOffReadsOffWhereverAClientLooks) {
  test_support::SimOnTcp peer({"--slave", "1"});
  ASSERT_GT(peer.port(), 0) << peer.listening_line();
  HttpSite site({true, std::to_string(peer.port())});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  const auto run_state_of = [&site](int data_id) {
    return site.Get("/api/units")[data_id - 1]["runState"];
  };
  Json::Value run;
  ASSERT_TRUE(Eventually([&] { return (run = run_state_of(3))["power"] == "on"; }))
      << run << site.host().error_text();
  EXPECT_EQ(run["running"], true);
  EXPECT_EQ(run["modes"], ParseJson(R"(["cooling"])"));
  EXPECT_EQ(run["words"], "on, cooling");
  EXPECT_EQ(run["unitText"], ParseJson(R"({"state": "运行", "mode": "制冷"})"));

  const auto send = [&site](const char* body) {
    const httplib::Result result =
        site.Client().Post("/api/units/3/commands", WithToken(), body, "application/json");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(ParseJson(result->body)["meaning"], "confirmed") << result->body;
  };
  EventReader events(site.Client());
  send(R"({"code": 102, "confirm": true})");
  ASSERT_TRUE(Eventually([&] { return (run = run_state_of(3))["power"] == "off"; })) << run;
  EXPECT_EQ(run["running"], false);
  EXPECT_EQ(run["modes"], Json::Value(Json::arrayValue));
  EXPECT_EQ(run["words"], "off");
  EXPECT_EQ(run["unitText"], ParseJson(R"({"state": "停止", "mode": "待机"})"));
  EXPECT_EQ(run_state_of(1)["power"], "on");
  EXPECT_EQ(site.Get("/api/units/3")["runState"], run);
  const auto off_round = events.Next("round", [](const Json::Value& data) {
    return data["dataId"] == 3 && data["runState"]["power"] == "off";
  });
  ASSERT_TRUE(off_round);
  EXPECT_EQ(off_round->data["runState"], run);

  const httplib::Result metrics = site.Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  for (const char* sample : {
           "smdhost_unit_on{bus=\"lan\",unit=\"3\"} 0\n",
           "smdhost_unit_running{bus=\"lan\",unit=\"3\"} 0\n",
           "smdhost_unit_mode{bus=\"lan\",unit=\"3\",mode=\"cooling\"} 0\n",
           "smdhost_unit_on{bus=\"bench\",unit=\"1\"} 1\n",
           "smdhost_unit_mode{bus=\"bench\",unit=\"1\",mode=\"cooling\"} 1\n",
       }) {
    EXPECT_NE(metrics->body.find(sample), std::string::npos) << sample << "\n" << metrics->body;
  }

  send(R"({"code": 100})");
  ASSERT_TRUE(Eventually([&] { return (run = run_state_of(3))["power"] == "on"; })) << run;
  EXPECT_EQ(run["words"], "on, cooling");
  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// Asked from another machine's side (this machine's own non-loopback
// address): the page and its files load, for they hold no site data; the
// site's reads and its stream of events need the token.
TEST(SmdhostHttpTest, FromAnotherAddressOnlyThePageLoadsWithoutTheToken) {
  const std::optional<std::string> address = NonLoopbackAddress();
  if (!address) GTEST_SKIP() << "this machine has no address but loopback";
  HttpSite site({true, "", *address});
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client = site.Client();
  for (const char* path : {"/", "/static/dashboard.js", "/static/dashboard.css"}) {
    SCOPED_TRACE(path);
    const httplib::Result result = client.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
  for (const char* path :
       {"/api/site", "/api/units", "/api/units/1/snapshot", "/metrics", "/api/events"}) {
    SCOPED_TRACE(path);
    const httplib::Result bare = client.Get(path);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 401);
    EXPECT_EQ(bare->get_header_value("WWW-Authenticate"), "Bearer");
    const httplib::Result wrong = client.Get(path, WithToken("guess"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
  }
  const httplib::Result units = client.Get("/api/units", WithToken());
  ASSERT_TRUE(units);
  EXPECT_EQ(units->status, 200);
  EXPECT_EQ(ParseJson(units->body).size(), 2u);
  // The stream opens with the token: its head, then it is let go of.
  int status = 0;
  std::string type;
  (void)client.Get(
      "/api/events", WithToken(),
      [&](const httplib::Response& response) {
        status = response.status;
        type = response.get_header_value("Content-Type");
        return true;
      },
      [](const char*, std::size_t) { return false; });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(type, "text/event-stream");

  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// A unit whose gateway takes the connection and never answers: its worker
// is held in its first request for the whole Modbus time-out, so a command
// for it can have no outcome, and the API says so after its 10 s instead
// of holding the client for as long as the unit is stuck.
TEST(SmdhostHttpTest, ACommandWithoutAnOutcomeIn10SecondsIsAnswered503) {
  const test_support::SilentListener gateway;  // connected, never answered
  ASSERT_GT(gateway.port(), 0);
  ListeningSite site("http-no-outcome", R"({"name": "room-s",
    "http": {"listen": "127.0.0.1:9", "tokenFile": "token"},
    "buses": [{"name": "lan", "tcp": "127.0.0.1:)" +
                                            std::to_string(gateway.port()) +
                                            R"(", "timeoutMs": 60000,
               "units": [{"dataId": 5, "slave": 1}]}]})");
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client("127.0.0.1", site.port());
  client.set_read_timeout(50, 0);  // the Modbus time-out is 60 s: only the API's 10 s ends it
  // Confirmed: the unit never answered, so its set point is not known.
  const httplib::Result result =
      client.Post("/api/units/5/commands", WithToken(),
                  R"({"code": 106, "words": [22], "confirm": true})", "application/json");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 503) << result->body;
  EXPECT_EQ(ParseJson(result->body)["error"], "no outcome within 10 s") << result->body;
  // Its worker is held for the rest of the minute: the test does not wait.
  (void)site.host().Finish(SIGKILL);
}

TEST(SmdhostHttpTest, AListenerThatCannotBeSetUpStopsTheHostAtStart) {
  const std::string folder = host_test::TempPath("http-refusals");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto write = [&folder](const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name) << text;
    return folder + "/" + name;
  };
  const std::string bus = R"("buses": [{"simulate": {}, "units": [{"dataId": 1}]}])";
  write("empty-token", "\n");
  const std::string empty_token =
      write("empty.json",
            R"({"http": {"listen": "127.0.0.1:9", "tokenFile": "empty-token"}, )" + bus + "}");
  const std::string missing_token =
      write("missing.json",
            R"({"http": {"listen": "127.0.0.1:9", "tokenFile": "nothing"}, )" + bus + "}");
  const std::string plain = write("plain.json", "{" + bus + "}");
  const test_support::SilentListener held;  // another program's listener
  ASSERT_GT(held.port(), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case kCases[] = {
      {{"--site", plain, "--http", "127.0.0.1"}, 2, "--http '127.0.0.1': expected HOST:PORT"},
      {{"--site", plain, "--http", "127.0.0.1:65536"}, 2, "port must be 0..65535"},
      {{"--http", "127.0.0.1:0", "--simulate"}, 2, "--http requires --site"},
      {{"--site", empty_token, "--http", "127.0.0.1:0"}, 2, "empty-token: holds no token"},
      {{"--site", missing_token}, 2, "nothing: cannot be read"},
      {{"--site", plain, "--http", "127.0.0.1:" + std::to_string(held.port())},
       1,
       "cannot listen on 127.0.0.1:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    const host_test::Exit exit = host_test::RunHost(c.args);
    EXPECT_EQ(exit.status, c.status) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
    EXPECT_EQ(exit.err.find("HTTP on"), std::string::npos) << exit.err;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace http_test
