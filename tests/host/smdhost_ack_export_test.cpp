// smdhost --site with --http and MQTT, polling ventorq-sim over TCP whose
// alarms the test raises and clears: an alarm acknowledged over HTTP or
// MQTT shows on the unit, on the event stream and in the MQTT state, the
// first acknowledgement stands, and the alarm history keeps it with the
// alarm's duration once it clears; acknowledgements of what is not active,
// or with bad bodies, are refused. GET /api/export.csv gives the trends
// /api/units/ID/trend gives for the same span, read back by Python's csv
// module, and refuses bad parameters.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "event_reader.h"
#include "host/system/local_time.h"
#include "host/system/time_text.h"
#include "host_test_support.h"
#include "http_site.h"
#include "mqtt_broker.h"
#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using host_test::Eventually;
using host_test::HostProcess;
using host_test::ParseJson;
using http_test::EventReader;
using http_test::kToken;
using http_test::WithToken;
using mqtt_test::Received;

constexpr char kBase[] = "smd/ack";
constexpr char kFilterAlarm[] = "602400101013";     // coil 19
constexpr char kDischargeAlarm[] = "602400101008";  // coil 12
// A name that CSV has to quote: a comma and a quote.
constexpr char kUnitName[] = R"(Hall "B", row 2)";

std::string Topic(const std::string& rest) { return std::string(kBase) + "/1/" + rest; }

// Python's csv module reads the export: {"header": [...], "rows": [[...]]}
// as JSON, the byte order mark taken off as a reader of UTF-8 does.
Json::Value ParsedByPython(const std::string& csv, const std::filesystem::path& folder) {
  const std::string file = host_test::WriteFile(folder / "export.csv", csv);
  const std::string command =
      "python3 -c 'import csv, json, sys\n"
      "with open(sys.argv[1], newline=\"\", encoding=\"utf-8-sig\") as f:\n"
      "    rows = list(csv.reader(f, strict=True))\n"
      "print(json.dumps({\"header\": rows[0], \"rows\": rows[1:]}))' " +
      file;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, n);
  }
  if (pipe != nullptr) pclose(pipe);
  return ParseJson(out);
}

// One unit (data id 1) of ventorq-sim over TCP, polled every 0.2 s with a
// trend sample a second, served over HTTP (with a token) and MQTT (with
// commands, so acknowledgements too).
class AckExportTest : public testing::Test {
 protected:
  AckExportTest() : folder_(host_test::TempFolder("ack")), broker_(folder_.string()) {}

  void SetUp() override {
    ASSERT_TRUE(broker_.Start());
    test_support::ProcessOptions with_stdin;
    with_stdin.with_stdin = true;
    sim_ = std::make_unique<test_support::SimOnTcp>(
        std::vector<std::string>{"--slave", "1", "--control-stdin"}, with_stdin);
    ASSERT_GT(sim_->port(), 0) << sim_->listening_line();
    host_test::WriteFile(folder_ / "token", std::string(kToken) + "\n");
    chmod((folder_ / "token").c_str(), 0600);
    Json::Value name(kUnitName);
    const std::string site = host_test::WriteFile(
        folder_ / "site.json",
        R"({"name": "room-a", "interval": 0.2, "history": "history.db", "trendPeriod": 1,
            "http": {"listen": "127.0.0.1:9", "tokenFile": "token"},
            "mqtt": {"broker": ")" +
            broker_.address() + R"(", "baseTopic": ")" + kBase +
            R"(", "commands": true, "statePeriod": 1},
            "buses": [{"name": "lan", "tcp": ")" +
            sim_->address() + R"(", "timeoutMs": 2000,
                       "units": [{"dataId": 1, "slave": 1, "name": )" +
            Json::FastWriter().write(name) + "}]}]}");
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--site", site, "--http", "127.0.0.1:0"});
    port_ = http_test::HttpPort(*host_);
    ASSERT_GT(port_, 0) << host_->error_text();
    subscriber_ = std::make_unique<mqtt_test::Subscriber>(broker_.port());
  }
  ~AckExportTest() override {
    subscriber_.reset();
    host_.reset();
    std::filesystem::remove_all(folder_);
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    return client;
  }
  Json::Value Get(const std::string& path) const {
    const httplib::Result result = Client().Get(path.c_str());
    return result && result->status == 200 ? ParseJson(result->body) : Json::Value();
  }
  httplib::Result Acknowledge(const std::string& point, const std::string& body) const {
    return Client().Post(("/api/units/1/alarms/" + point + "/ack").c_str(), WithToken(), body,
                         "application/json");
  }
  // Raises or clears an alarm coil of the simulated unit, confirmed.
  void Alarm(int coil, bool on) {
    sim_->Tell("alarm " + std::to_string(coil) + (on ? " on" : " off"));
    EXPECT_NE(sim_->NextErrorLine().find("control: alarm"), std::string::npos);
  }
  // The unit's active alarm `point` once `accept` takes it; null if never.
  Json::Value ActiveWhen(const std::string& point,
                         const std::function<bool(const Json::Value&)>& accept) {
    Json::Value found;
    Eventually([&] {
      const Json::Value unit = Get("/api/units/1");
      for (const Json::Value& alarm : unit["alarms"]) {
        if (alarm["id"] == point && accept(alarm)) found = alarm;
      }
      return !found.isNull();
    });
    return found;
  }

  const std::filesystem::path folder_;
  mqtt_test::Broker broker_;
  std::unique_ptr<test_support::SimOnTcp> sim_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<mqtt_test::Subscriber> subscriber_;
  int port_ = 0;
};

TEST_F(AckExportTest, AnAcknowledgementReachesEveryReaderAndTheHistoryWithTheDuration) {
  Alarm(19, true);
  ASSERT_FALSE(ActiveWhen(kFilterAlarm, [](const Json::Value&) { return true; }).isNull())
      << host_->error_text();
  EventReader events(Client());
  // Subscribed once a round comes: what happens after reaches it.
  ASSERT_TRUE(events.Next("round", [](const Json::Value&) { return true; }));

  const httplib::Result first = Acknowledge(kFilterAlarm, R"({"note": "seen, going"})");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  const Json::Value answer = ParseJson(first->body);
  EXPECT_EQ(answer["acknowledged"]["by"], "admin");
  EXPECT_EQ(answer["acknowledged"]["note"], "seen, going");
  EXPECT_EQ(answer["already"], false);

  const auto event = events.Next(
      "acknowledged", [](const Json::Value& data) { return data["id"] == kFilterAlarm; });
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data["acknowledged"], answer["acknowledged"]);
  const Json::Value active = ActiveWhen(kFilterAlarm, [](const Json::Value&) { return true; });
  EXPECT_EQ(active["acknowledged"], answer["acknowledged"]);
  // The MQTT state carries it by point.
  ASSERT_TRUE(subscriber_->Await(Topic("state"), [&](const Received& message) {
    return ParseJson(message.payload)["acknowledged"][kFilterAlarm] == answer["acknowledged"];
  }));

  // A later acknowledgement is told the first, which stands.
  const httplib::Result second = Acknowledge(kFilterAlarm, R"({"note": "me too"})");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(ParseJson(second->body)["already"], true);
  EXPECT_EQ(ParseJson(second->body)["acknowledged"], answer["acknowledged"]);

  // Over MQTT, by the path's name; the same id delivered twice is one ask.
  Alarm(12, true);
  ASSERT_FALSE(ActiveWhen(kDischargeAlarm, [](const Json::Value&) { return true; }).isNull());
  const std::string ask =
      std::string(R"({"alarm": ")") + kDischargeAlarm + R"(", "note": "on site", "id": "a-1"})";
  subscriber_->Publish(Topic("ack"), ask);
  const auto result = subscriber_->Await(Topic("ack/result"));
  ASSERT_TRUE(result);
  const Json::Value told = ParseJson(result->payload);
  EXPECT_EQ(told["id"], "a-1");
  EXPECT_EQ(told["acknowledged"]["by"], "mqtt");
  EXPECT_EQ(told["acknowledged"]["note"], "on site");
  EXPECT_EQ(told["already"], false);
  subscriber_->Publish(Topic("ack"), ask);
  EXPECT_TRUE(Eventually([&] { return subscriber_->Under(Topic("ack/result")).size() == 2; }));
  EXPECT_EQ(subscriber_->Under(Topic("ack/result")).back().payload, result->payload);
  EXPECT_EQ(ActiveWhen(kDischargeAlarm, [](const Json::Value&) { return true; })["acknowledged"],
            told["acknowledged"]);
  subscriber_->Publish(Topic("ack"), R"({"alarm": "602400101001"})");
  const auto refused = subscriber_->Await(Topic("ack/result"), [](const Received& message) {
    return ParseJson(message.payload).isMember("error");
  });
  ASSERT_TRUE(refused);
  EXPECT_NE(ParseJson(refused->payload)["error"].asString().find("not active"), std::string::npos);

  // Cleared: the history keeps both ends with the acknowledgement and the
  // duration between them.
  Alarm(19, false);
  Json::Value transitions;
  ASSERT_TRUE(Eventually([&] {
    transitions = Get("/api/units/1/alarms?from=0")["transitions"];
    int filter = 0;
    for (const Json::Value& transition : transitions) filter += transition["id"] == kFilterAlarm;
    return filter == 2;
  })) << transitions.toStyledString();
  std::map<bool, Json::Value> ends;
  for (const Json::Value& transition : transitions) {
    if (transition["id"] == kFilterAlarm) ends[transition["active"].asBool()] = transition;
  }
  const std::int64_t lasted = ends[false]["epoch"].asInt64() - ends[true]["epoch"].asInt64();
  for (const auto& [raised, end] : ends) {
    SCOPED_TRACE(raised ? "raised" : "cleared");
    EXPECT_EQ(end["acknowledged"]["by"], "admin");
    EXPECT_EQ(end["acknowledged"]["note"], "seen, going");
    EXPECT_EQ(end["duration"].asInt64(), lasted);
  }
  // Still active: acknowledged, no duration yet.
  for (const Json::Value& transition : transitions) {
    if (transition["id"] != kDischargeAlarm) continue;
    EXPECT_TRUE(transition["duration"].isNull());
    EXPECT_EQ(transition["acknowledged"]["by"], "mqtt");
  }
  // The alarms' export says the same, a row per transition.
  const httplib::Result csv = Client().Get("/api/export.csv?unit=1&what=alarms&from=0");
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200) << csv->body;
  const Json::Value parsed = ParsedByPython(csv->body, folder_);
  EXPECT_EQ(parsed["header"],
            ParseJson(R"(["unit", "time", "epoch", "point", "alarm", "state", "duration",
                          "acknowledged by", "acknowledged at", "note"])"));
  int filter_rows = 0;
  for (const Json::Value& row : parsed["rows"]) {
    if (row[3] != kFilterAlarm) continue;
    ++filter_rows;
    EXPECT_EQ(row[4], "Filter differential pressure high (filter clogged)");
    EXPECT_EQ(row[6], std::to_string(lasted));
    EXPECT_EQ(row[7], "admin");
    EXPECT_EQ(row[9], "seen, going");
  }
  EXPECT_EQ(filter_rows, 2);

  // An alarm no longer active is not acknowledged.
  const httplib::Result late = Acknowledge(kFilterAlarm, "{}");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 409);
}

TEST_F(AckExportTest, AcknowledgementsThatCannotBeTakenAreRefusedWithTheirReason) {
  ASSERT_TRUE(Eventually([&] { return Get("/api/units/1")["state"] == "ok"; }));
  const std::string long_note(501, 'x');
  std::string chinese_note;
  for (int i = 0; i < 500; ++i) chinese_note += "滤";  // 500 characters, 1500 bytes
  struct Case {
    const char* what;
    std::string path;
    std::string content_type;
    std::string body;
    bool token;
    int status;
    std::string error;  // part of the answer's error
  };
  const std::string ack = std::string("/api/units/1/alarms/") + kFilterAlarm + "/ack";
  const std::vector<Case> cases = {
      {"not active", ack, "application/json", R"({"note": "x"})", true, 409, "not active"},
      {"no note", ack, "application/json", "", true, 409, "not active"},
      {"500 characters", ack, "application/json", R"({"note": ")" + chinese_note + "\"}", true, 409,
       "not active"},
      {"no such unit", "/api/units/9/alarms/" + std::string(kFilterAlarm) + "/ack",
       "application/json", "{}", true, 404, "no unit"},
      {"no token", ack, "application/json", "{}", false, 401, "token"},
      {"not JSON", ack, "text/plain", "{}", true, 415, "application/json"},
      {"no JSON", ack, "application/json", "note", true, 400, "no JSON"},
      {"an array", ack, "application/json", "[]", true, 400, "no JSON object"},
      {"note a number", ack, "application/json", R"({"note": 5})", true, 400, "\"note\""},
      {"note too long", ack, "application/json", R"({"note": ")" + long_note + "\"}", true, 400,
       "at most 500"},
      {"line break", ack, "application/json", R"({"note": "a\nb"})", true, 400, "control"},
      {"bell", ack, "application/json", R"({"note": "a\u0007"})", true, 400, "control"},
      {"C1 control", ack, "application/json", R"({"note": "a\u0085"})", true, 400, "control"},
      {"unknown member", ack, "application/json", R"({"note": "", "by": "me"})", true, 400,
       "unknown member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const httplib::Result result = Client().Post(
        c.path.c_str(), c.token ? WithToken() : httplib::Headers{}, c.body, c.content_type.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
    EXPECT_NE(ParseJson(result->body)["error"].asString().find(c.error), std::string::npos)
        << result->body;
  }
  const httplib::Result read = Client().Get(ack.c_str(), WithToken());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 405);
}

TEST_F(AckExportTest, TheTrendsExportHoldsWhatTheTrendReadGivesForTheSameSpan) {
  const std::string key = "回风温度";
  const std::string kEncodedKey = "%E5%9B%9E%E9%A3%8E%E6%B8%A9%E5%BA%A6";
  Json::Value points;
  ASSERT_TRUE(Eventually([&] {
    points = Get("/api/units/1/trend?from=0&key=" + kEncodedKey)["points"];
    return points.size() >= 4;
  })) << host_->error_text();
  // The span of the samples read: the export must give exactly these.
  const std::string from = points[0]["epoch"].asString();
  const std::string to = points[points.size() - 1]["epoch"].asString();
  const std::string span = "&from=" + from + "&to=" + to;
  points = Get("/api/units/1/trend?key=" + kEncodedKey + span)["points"];
  const httplib::Result csv = Client().Get(("/api/export.csv?unit=1&what=trends" + span).c_str());
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200) << csv->body;
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  const std::string day = smd::LocalTimeText(std::stoll(from)).substr(0, 10);
  const std::string to_day = smd::LocalTimeText(std::stoll(to)).substr(0, 10);
  EXPECT_EQ(csv->get_header_value("Content-Disposition"),
            "attachment; filename=\"unit-1-trends-" + day + "-" + to_day + ".csv\"");
  EXPECT_EQ(csv->body.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(csv->body.find("\r\n"), std::string::npos);

  const Json::Value parsed = ParsedByPython(csv->body, folder_);
  const Json::Value& header = parsed["header"];
  ASSERT_GE(header.size(), 4u) << parsed;
  EXPECT_EQ(header[0], "unit");
  EXPECT_EQ(header[1], "time");
  EXPECT_EQ(header[2], "epoch");
  Json::ArrayIndex column = 0;
  for (Json::ArrayIndex i = 3; i < header.size(); ++i) {
    if (header[i] == "Return air temperature") column = i;
  }
  ASSERT_NE(column, 0u) << header;
  ASSERT_EQ(parsed["rows"].size(), points.size()) << parsed;
  for (Json::ArrayIndex i = 0; i < points.size(); ++i) {
    const Json::Value& row = parsed["rows"][i];
    SCOPED_TRACE(points[i]["time"].asString());
    EXPECT_EQ(row[0], kUnitName);  // quoted, and read back whole
    EXPECT_EQ(row[2], points[i]["epoch"].asString());
    // ISO 8601 local with its offset: the same instant as the epoch.
    EXPECT_EQ(smd::EpochOfTimeText(row[1].asString()).value_or(-1), points[i]["epoch"].asInt64());
    EXPECT_NEAR(std::stod(row[column].asString()), points[i]["value"].asDouble(), 1e-9);
  }
  // The unit's own words head the columns when asked for.
  const httplib::Result own =
      Client().Get(("/api/export.csv?unit=1&what=trends&labels=unit" + span).c_str());
  ASSERT_TRUE(own);
  const Json::Value own_header = ParsedByPython(own->body, folder_)["header"];
  EXPECT_EQ(own_header[column], key);
}

TEST_F(AckExportTest, AnExportWithBadParametersIsRefusedWithTheReason) {
  struct Case {
    std::string query;
    bool token;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"what=trends", false, 400, "\"unit\""},
      {"unit=x&what=trends", false, 400, "\"unit\""},
      {"unit=9&what=trends", false, 404, "no unit"},
      {"unit=1", false, 400, "\"what\""},
      {"unit=1&what=records", false, 400, "\"what\""},
      {"unit=1&what=trends&labels=fr", false, 400, "\"labels\""},
      {"unit=1&what=trends&from=yesterday", false, 400, "\"from\""},
      {"unit=1&what=trends&from=2026-01-02T00:00:00&to=2026-01-01T00:00:00", false, 400, ""},
      {"unit=1&what=audit", false, 401, "token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const httplib::Result result = Client().Get(("/api/export.csv?" + c.query).c_str(),
                                                c.token ? WithToken() : httplib::Headers{});
    ASSERT_TRUE(result) << host_->error_text();
    EXPECT_EQ(result->status, c.status) << result->body;
    EXPECT_NE(ParseJson(result->body)["error"].asString().find(c.error), std::string::npos)
        << result->body;
  }
}

// The trail's export is the administrator's (the one token file is one);
// an acknowledgement is a person's act, so it is in the trail, and the
// export holds the same entries as the trail's own reading.
TEST_F(AckExportTest, TheAuditExportHoldsTheTrailsEntriesOfTheUnit) {
  Alarm(19, true);
  ASSERT_FALSE(ActiveWhen(kFilterAlarm, [](const Json::Value&) { return true; }).isNull());
  const httplib::Result acknowledged = Acknowledge(kFilterAlarm, R"({"note": "on it, \"now\""})");
  ASSERT_TRUE(acknowledged);
  ASSERT_EQ(acknowledged->status, 200) << acknowledged->body;

  Json::Value entries;
  ASSERT_TRUE(Eventually([&] {
    const httplib::Result trail = Client().Get("/api/audit?unit=1", WithToken());
    entries = trail && trail->status == 200 ? ParseJson(trail->body)["entries"] : Json::Value();
    for (const Json::Value& entry : entries) {
      if (entry["kind"] == "acknowledgement") return true;
    }
    return false;
  })) << entries;
  const httplib::Result csv = Client().Get("/api/export.csv?unit=1&what=audit&from=0", WithToken());
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200) << csv->body;
  const Json::Value rows = ParsedByPython(csv->body, folder_)["rows"];
  ASSERT_EQ(rows.size(), entries.size()) << csv->body;
  // The trail reads newest first, the export oldest first.
  for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
    const Json::Value& entry = entries[entries.size() - 1 - i];
    SCOPED_TRACE(entry.toStyledString());
    EXPECT_EQ(rows[i][0], std::to_string(entry["id"].asUInt64()));
    EXPECT_EQ(rows[i][3], entry["kind"]);
    EXPECT_EQ(rows[i][5], entry["who"]["name"]);
    EXPECT_EQ(rows[i][15], entry["hash"]);
  }
  const Json::Value& last = rows[rows.size() - 1];
  EXPECT_EQ(last[3], "acknowledgement");
  EXPECT_EQ(last[5], "admin");
  EXPECT_NE(last[8].asString().find(kFilterAlarm), std::string::npos) << last;
  EXPECT_EQ(last[12], "on it, \"now\"");
}

}  // namespace
