// GET /api/units/ID/type, the unit type's vocabulary a client renders the
// unit from: asked of smdhost running a simulated site, its alarm points
// are the unit's documented ones under the unit's own configuration, its
// readings are numbers of the unit's snapshot, and each set point command,
// sent as the document describes it, changes the member it names. The
// limits are the ones the MQTT discovery offers: one source for both.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../alarm_points_file.h"
#include "host/mqtt/mqtt_documents.h"
#include "host/web/unit_type_json.h"
#include "host_test_support.h"
#include "http_site.h"

namespace {

using namespace std::chrono_literals;
using host_test::Eventually;
using host_test::HostProcess;
using host_test::ParseJson;

constexpr char kToken[] = "type-Token-0123456789";

// Two simulated units: slave 1 reports its alarms under identifier scheme 1
// (the default), slave 2 under scheme 2.
class TypedSite {
 public:
  TypedSite() : folder_(host_test::TempPath("typed-site")) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/token") << kToken << "\n";
    chmod((folder_ + "/token").c_str(), 0600);
    std::ofstream(folder_ + "/site.json") << R"({"name": "typed", "interval": 0.2,
      "http": {"listen": "127.0.0.1:9", "tokenFile": "token"},
      "buses": [{"name": "bench", "simulate": {"slaves": [1, 2]},
                 "units": [{"dataId": 1, "slave": 1},
                           {"dataId": 2, "slave": 2, "config": {"appSetting": {"b_mode": 2}}}]}]})";
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--site", folder_ + "/site.json", "--http", "127.0.0.1:0"});
    port_ = http_test::HttpPort(*host_);
  }
  ~TypedSite() { std::filesystem::remove_all(folder_); }

  int port() const { return port_; }
  HostProcess& host() { return *host_; }

  httplib::Result Get(const std::string& path) const { return Client().Get(path.c_str()); }
  Json::Value GetJson(const std::string& path) const {
    const httplib::Result result = Get(path);
    if (!result || result->status != 200) return Json::Value();
    return ParseJson(result->body);
  }
  httplib::Result Command(const Json::Value& body) const {
    Json::StreamWriterBuilder writer;
    return Client().Post("/api/units/1/commands",
                         {{"Authorization", std::string("Bearer ") + kToken}},
                         Json::writeString(writer, body), "application/json");
  }

 private:
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);  // a command is answered within 10 s
    return client;
  }

  std::string folder_;
  std::unique_ptr<HostProcess> host_;
  int port_ = 0;
};

std::vector<std::pair<std::string, std::string>> ServedAlarms(const Json::Value& type) {
  std::vector<std::pair<std::string, std::string>> alarms;
  for (const Json::Value& point : type["alarmPoints"]) {
    alarms.emplace_back(point["id"].asString(), point["name"].asString());
  }
  return alarms;
}

std::vector<std::pair<std::string, std::string>> DocumentedAlarms(int scheme) {
  std::vector<std::pair<std::string, std::string>> alarms;
  for (const testing_support::DocumentedAlarmPoint& point :
       testing_support::DocumentedAlarmPoints()) {
    alarms.emplace_back(scheme == 1 ? point.scheme1_id : point.scheme2_id, point.name);
  }
  return alarms;
}

TEST(UnitTypeDocumentTest, AlarmPointsAreTheDocumentedOnesUnderTheUnitsConfiguration) {
  TypedSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  ASSERT_EQ(DocumentedAlarms(1).size(), 110u) << "tests/data/alarm_points.tsv is missing";
  const httplib::Result answer = site.Get("/api/units/1/type");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const Json::Value first = ParseJson(answer->body);
  EXPECT_EQ(first["dataId"], 1);
  EXPECT_EQ(first["plugin"], "ventorq.so");
  EXPECT_EQ(ServedAlarms(first), DocumentedAlarms(1));
  EXPECT_EQ(ServedAlarms(site.GetJson("/api/units/2/type")), DocumentedAlarms(2));
  const httplib::Result none = site.Get("/api/units/9/type");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  EXPECT_TRUE(ParseJson(none->body)["error"].isString()) << none->body;
  EXPECT_EQ(site.host().Finish(SIGTERM).status, 0);
}

TEST(UnitTypeDocumentTest, ReadingsAreNumbersOfTheSnapshotAndSetPointsChangeWhatTheyName) {
  TypedSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  const Json::Value type = site.GetJson("/api/units/1/type");
  Json::Value snapshot;
  // Answered once the unit's first round has read one.
  ASSERT_TRUE(Eventually([&] {
    snapshot = site.GetJson("/api/units/1/snapshot");
    return snapshot.isObject();
  }));
  std::map<std::string, bool> set_point_readings;
  for (const Json::Value& reading : type["readings"]) {
    const std::string key = reading["key"].asString();
    SCOPED_TRACE(key);
    EXPECT_TRUE(snapshot[key].isNumeric()) << "no number of the snapshot";
    EXPECT_TRUE(reading["label"].isString() && reading["unit"].isString());
    // A value the snapshot gives is a whole number of resolutions.
    const double steps = snapshot[key].asDouble() / reading["resolution"].asDouble();
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    set_point_readings[key] = reading["setPoint"].asBool();
  }
  // The default trends, which the dashboard shows, are all readings.
  Json::Value units;
  ASSERT_TRUE(Eventually([&] {
    units = site.GetJson("/api/units");
    return units[0]["values"].size() > 0;
  }));
  for (const std::string& key : units[0]["values"].getMemberNames()) {
    EXPECT_EQ(set_point_readings.count(key), 1u) << key;
  }

  int set_points = 0;
  for (const Json::Value& command : type["commands"]) {
    if (!command.isMember("setPoint")) continue;
    const Json::Value& set_point = command["setPoint"];
    const std::string key = set_point["key"].asString();
    SCOPED_TRACE(key);
    ++set_points;
    EXPECT_TRUE(set_point_readings[key]) << "no reading marked as this set point";
    ASSERT_EQ(command["payload"], "words");
    ASSERT_EQ(command["words"]["min"], 1);
    ASSERT_LT(set_point["min"].asInt(), set_point["max"].asInt());
    // Whichever end of the range the unit is not at now.
    const int wanted = snapshot[key].asInt() == set_point["min"].asInt() ? set_point["max"].asInt()
                                                                         : set_point["min"].asInt();
    Json::Value body;
    body["code"] = command["code"];
    body["words"].append(wanted);
    body["confirm"] = true;  // an end of the range is more than a trim away
    const httplib::Result sent = site.Command(body);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    EXPECT_EQ(ParseJson(sent->body)["result"], 1) << sent->body;
    Json::Value now;
    EXPECT_TRUE(Eventually([&] {
      now = site.GetJson("/api/units/1/snapshot");
      return now[key] == double(wanted);
    })) << now[key];
  }
  int marked = 0;
  for (const auto& [key, set_point] : set_point_readings) marked += set_point ? 1 : 0;
  EXPECT_EQ(set_points, marked);
  EXPECT_GT(set_points, 0);
  EXPECT_EQ(site.host().Finish(SIGTERM).status, 0);
}

// Every member the unit's snapshot shows is named in English in the
// document, every alarm point has its label and group, and every command
// says what it does: what the page and API clients show beside the unit's
// own names.
TEST(UnitTypeDocumentTest, EverySnapshotMemberAlarmAndCommandIsExplained) {
  TypedSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  const Json::Value type = site.GetJson("/api/units/1/type");
  Json::Value snapshot;
  ASSERT_TRUE(Eventually([&] {
    snapshot = site.GetJson("/api/units/1/snapshot");
    return snapshot.isObject();
  }));
  std::map<std::string, std::string> members;
  for (const Json::Value& member : type["members"]) {
    members[member["key"].asString()] = member["label"].asString();
  }
  std::map<std::string, const Json::Value*> alarms;
  for (const Json::Value& point : type["alarmPoints"]) alarms[point["name"].asString()] = &point;
  ASSERT_EQ(alarms.size(), 110u);
  for (const auto& [name, point] : alarms) {
    SCOPED_TRACE(name);
    EXPECT_TRUE((*point)["label"].isString() && !(*point)["label"].asString().empty());
    EXPECT_TRUE((*point)["group"].isString() && !(*point)["group"].asString().empty());
  }
  int named = 0;
  for (const std::string& key : snapshot.getMemberNames()) {
    SCOPED_TRACE(key);
    if (alarms.count(key) != 0 || key == "AlertArray") continue;  // the alarms, by name
    EXPECT_FALSE(members[key].empty()) << "no English name";
    ++named;
  }
  EXPECT_GT(named, 50);
  std::map<std::string, std::string> texts;
  for (const Json::Value& text : type["texts"]) {
    texts[text["text"].asString()] = text["label"].asString();
  }
  EXPECT_EQ(texts[snapshot["机组状态"].asString()].empty(), false) << snapshot["机组状态"];
  EXPECT_EQ(texts[snapshot["当前状态"].asString()].empty(), false) << snapshot["当前状态"];
  for (const Json::Value& command : type["commands"]) {
    SCOPED_TRACE(command["code"].asInt());
    EXPECT_GT(command["explanation"].asString().size(), 20u);
  }
  EXPECT_EQ(site.host().Finish(SIGTERM).status, 0);
}

// The dashboard takes its limits from this document and Home Assistant
// from the discovery: both offer one unit the same switch and set points.
TEST(UnitTypeDocumentTest, TheControlsAreTheOnesMqttDiscoveryOffers) {
  smd::UnitPlace place;
  place.data_id = 7;
  place.plugin = smd::DefaultUnitType().plugin_file();
  smd::mqtt::DiscoveredUnit unit;
  unit.base = "smd/plant";
  unit.node = "node_7";
  unit.site_name = "plant";
  unit.place = &place;
  unit.type = &smd::DefaultUnitType();
  unit.commands = true;
  std::map<int, Json::Value> numbers;  // by the code their command sends
  Json::Value mqtt_switch;
  for (const smd::mqtt::Retained& config : smd::mqtt::UnitDiscovery(unit)) {
    const Json::Value parsed = ParseJson(config.payload);
    if (config.topic.find("/number/") != std::string::npos) {
      std::smatch code;
      const std::string command = parsed["command_template"].asString();
      ASSERT_TRUE(std::regex_search(command, code, std::regex(R"("code":(\d+))"))) << command;
      numbers[std::stoi(code[1])] = parsed;
    }
    if (config.topic.find("/switch/") != std::string::npos) mqtt_switch = parsed;
  }

  const Json::Value type = smd::web::UnitTypeDocument(place, smd::DefaultUnitType());
  std::map<std::string, int> switches;
  std::size_t set_points = 0;
  for (const Json::Value& command : type["commands"]) {
    const int code = command["code"].asInt();
    if (command.isMember("switch")) switches[command["switch"].asString()] = code;
    if (!command.isMember("setPoint")) continue;
    SCOPED_TRACE(code);
    ++set_points;
    ASSERT_EQ(numbers.count(code), 1u) << "no MQTT number sends this code";
    const Json::Value& set_point = command["setPoint"];
    EXPECT_EQ(set_point["min"], numbers[code]["min"]);
    EXPECT_EQ(set_point["max"], numbers[code]["max"]);
    EXPECT_EQ(set_point["step"], numbers[code]["step"]);
    // Named alike, in English, with the member it sets among its attributes.
    EXPECT_EQ(numbers[code]["name"], command["label"]);
    const Json::Value attributes = ParseJson(numbers[code]["json_attributes_template"].asString());
    EXPECT_EQ(attributes["unit_text"], set_point["key"]);
  }
  EXPECT_EQ(set_points, numbers.size());
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(mqtt_switch["payload_on"], "{\"code\":" + std::to_string(switches["on"]) + "}");
  // Home Assistant asks nothing before it switches off: its payload confirms.
  EXPECT_EQ(mqtt_switch["payload_off"],
            "{\"code\":" + std::to_string(switches["off"]) + ",\"confirm\":true}");
}

}  // namespace
