// smdhost --site publishing to a real broker (Debian's mosquitto on a free
// loopback port), watched by a subscriber to everything: Home Assistant's
// discovery configs, each unit's state and alarms as the units change, a
// command through MQTT and its result, malformed, retained, repeated and
// oversize commands refused without touching the unit, a broker killed and
// started again mid-run, and a wrong password.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "mqtt_broker.h"
#include "sdk/json.h"
#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using host_test::Eventually;
using host_test::HostProcess;
using host_test::ParseJson;
using mqtt_test::Broker;
using mqtt_test::Received;
using mqtt_test::Subscriber;

constexpr char kBase[] = "smd/plant";
// The discovery node of a unit: the default client id ("smdhost-plant")
// and its data id.
constexpr char kNode[] = "smdhost-plant_";
// Alarm coil 19 of the simulated unit: the filter's pressure alarm.
constexpr char kFilterAlarm[] = "602400101013";
// Alarm coil 12: the discharge temperature lock-out.
constexpr char kDischargeAlarm[] = "602400101008";

std::string Topic(int data_id, const std::string& rest) {
  return std::string(kBase) + "/" + std::to_string(data_id) + "/" + rest;
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct SiteOptions {
  bool commands = true;
  std::string login;    // "username": ..., "passwordFile": ... members, or ""
  std::string broker;   // "": the test broker's plain listener
  std::string ca_file;  // "": plain TCP
  int state_period = 1;
  int timeout_ms = 2000;
  std::string site_members;  // more members of the site file, each followed by ","
  std::string mqtt_members;  // more members of "mqtt", each after a ","
};

// Two units (data ids 1 and 2) served by ventorq-sim over TCP, whose
// alarms the test raises and clears while smdhost polls them every 0.2 s
// and publishes to the broker, states once a second unless the test asks
// for another period.
class MqttSiteTest : public testing::Test {
 protected:
  MqttSiteTest()
      : folder_(host_test::TempPath("mqtt-" + std::to_string(++made_))),
        broker_((std::filesystem::remove_all(folder_), std::filesystem::create_directories(folder_),
                 folder_)) {}
  ~MqttSiteTest() override { std::filesystem::remove_all(folder_); }

  // The simulated units and smdhost; false when either did not start.
  bool StartSite(const SiteOptions& options) {
    test_support::ProcessOptions with_stdin;
    with_stdin.with_stdin = true;
    units_ = std::make_unique<test_support::SimOnTcp>(
        std::vector<std::string>{"--slaves", "1-2", "--control-stdin"}, with_stdin);
    if (units_->port() == 0) {
      ADD_FAILURE() << units_->listening_line();
      return false;
    }
    std::ofstream(folder_ + "/plant.json")
        << R"({"interval": 0.2, "events": "events.jsonl", "mqtt": {"broker": ")"
        << (options.broker.empty() ? broker_.address() : options.broker) << R"(", "statePeriod": )"
        << options.state_period << R"(, "commands": )" << (options.commands ? "true" : "false")
        << options.login << options.mqtt_members
        << (options.ca_file.empty() ? "" : R"(, "caFile": ")" + options.ca_file + "\"") << "},"
        << options.site_members << R"(
      "buses": [{"name": "lan", "tcp": ")"
        << units_->address() << R"(", "timeoutMs": )" << options.timeout_ms << R"(,
                 "units": [{"dataId": 1, "slave": 1}, {"dataId": 2, "slave": 2}]}]})";
    StartHost();
    return true;
  }

  // smdhost on the site StartSite wrote (again, once the last has ended).
  void StartHost() {
    host_ =
        std::make_unique<HostProcess>(std::vector<std::string>{"--site", folder_ + "/plant.json"});
  }

  // Raises or clears an alarm coil of one simulated unit, confirmed.
  void Alarm(int coil, bool on, int slave) {
    units_->Tell("alarm " + std::to_string(coil) + (on ? " on " : " off ") + std::to_string(slave));
    EXPECT_NE(units_->NextErrorLine().find("control: alarm"), std::string::npos);
  }

  // The simulated units stopped where they stand (a request sent to them
  // waits for its answer) or going on.
  void PauseUnits(bool paused) { kill(units_->pid(), paused ? SIGSTOP : SIGCONT); }

  // Rounds completed so far, by the records in the events file.
  int Rounds() const {
    std::ifstream file(folder_ + "/events.jsonl");
    std::string line;
    int rounds = 0;
    while (std::getline(file, line))
      rounds += line.find(R"("event":"record")") != std::string::npos;
    return rounds;
  }

  // The unit's latest state document once `accept` takes it.
  Json::Value StateWhen(Subscriber& subscriber, int data_id,
                        const std::function<bool(const Json::Value&)>& accept) {
    Json::Value state;
    subscriber.Await(Topic(data_id, "state"), [&](const Received& message) {
      state = ParseJson(message.payload);
      return accept(state);
    });
    return state;
  }

  static inline int made_ = 0;
  std::string folder_;
  Broker broker_;
  std::unique_ptr<test_support::SimOnTcp> units_;
  std::unique_ptr<HostProcess> host_;
};

// The result of the command with `id` on the unit, once it has come.
std::optional<Json::Value> ResultFor(const Subscriber& subscriber, int data_id,
                                     const std::string& id) {
  std::optional<Json::Value> found;
  Eventually([&] {
    for (const Received& message : subscriber.Under(Topic(data_id, "command/result"))) {
      const Json::Value result = ParseJson(message.payload);
      if (result["id"] == id) found = result;
    }
    return found.has_value();
  });
  return found;
}

// Results that carry `id`, on any unit.
int ResultsFor(const Subscriber& subscriber, const std::string& id) {
  int count = 0;
  for (const Received& message : subscriber.Under(kBase)) {
    if (message.topic.find("/command/result") == std::string::npos) continue;
    count += ParseJson(message.payload)["id"] == id;
  }
  return count;
}

// A set point command with its id, as a client sends it.
// `confirm`: for a test that is not about the confirmation, a move the host
// could not judge yet (the set point not read since the start) still runs.
std::string SetPoint(int value, const std::string& id, bool confirm = false) {
  return R"({"code": 106, "words": [)" + std::to_string(value) + R"(], "id": ")" + id + "\"" +
         (confirm ? R"(, "confirm": true})" : "}");
}

bool Answering(const Json::Value& state) {
  return state["state"] == "ok" && state["values"].isMember("回风温度");
}

TEST_F(MqttSiteTest, DiscoveryStatesAndAlarmsFollowTheUnits) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  ASSERT_TRUE(StartSite({}));
  ASSERT_TRUE(subscriber.Await(std::string(kBase) + "/status", [](const Received& m) {
    return m.payload == "online";
  })) << host_->error_text();

  for (const int data_id : {1, 2}) {
    SCOPED_TRACE(data_id);
    const Json::Value state = StateWhen(subscriber, data_id, Answering);
    ASSERT_TRUE(Answering(state)) << state;
    EXPECT_TRUE(state["lastRound"].isString());
    EXPECT_TRUE(state["lastRoundEpoch"].isInt64());
    for (const char* member :
         {"送风温度", "回风温度", "回风湿度", "回风温度设定", "回风湿度设定"}) {
      EXPECT_TRUE(state["values"][member].isNumeric()) << member << " " << state;
    }
    EXPECT_EQ(state["setPoints"]["回风温度设定"], state["values"]["回风温度设定"]);
    EXPECT_TRUE(state["alarms"].isArray());

    // One device per unit, its entities by component.
    struct Expected {
      const char* component;
      const char* object;
      const char* device_class;  // null: none
      const char* unit;          // null: none
      const char* name;          // in English: the unit's own text is an attribute
    };
    const Expected entities[] = {
        {"sensor", "supply_temperature", "temperature", "°C", "Supply air temperature"},
        {"sensor", "return_temperature", "temperature", "°C", "Return air temperature"},
        {"sensor", "return_humidity", "humidity", "%", "Return air humidity"},
        {"sensor", "return_temperature_set_point", "temperature", "°C",
         "Return air temperature set point"},
        {"number", "return_temperature_set_point", "temperature", "°C",
         "Return air temperature set point"},
        {"number", "return_humidity_set_point", "humidity", "%", "Return air humidity set point"},
        {"switch", "unit_switch", nullptr, nullptr, "Unit on/off"},
        {"binary_sensor", "alarm_communication-lost", "problem", nullptr, "Communication lost"},
        {"binary_sensor", "alarm_602400101013", "problem", nullptr,
         "Filter differential pressure high (filter clogged)"},
    };
    const std::string node = kNode + std::to_string(data_id);
    for (const Expected& entity : entities) {
      const std::string topic = std::string("homeassistant/") + entity.component + "/" + node +
                                "/" + entity.object + "/config";
      SCOPED_TRACE(topic);
      const std::optional<Received> message = subscriber.Await(topic);
      ASSERT_TRUE(message);
      const Json::Value config = ParseJson(message->payload);
      EXPECT_EQ(config["unique_id"], node + "_" + entity.object);
      EXPECT_EQ(config["device"]["identifiers"][0], node);
      EXPECT_EQ(config["availability"][0]["topic"], std::string(kBase) + "/status");
      EXPECT_EQ(config["availability_mode"], "all");
      EXPECT_EQ(config["name"], entity.name);
      if (entity.device_class) {
        EXPECT_EQ(config["device_class"], entity.device_class);
      }
      if (entity.unit) {
        EXPECT_EQ(config["unit_of_measurement"], entity.unit);
      }
      const std::string component = entity.component;
      if (component == "sensor" || component == "number") {
        EXPECT_EQ(config["state_topic"], Topic(data_id, "state"));
      }
      if (component == "number" || component == "switch") {
        EXPECT_EQ(config["command_topic"], Topic(data_id, "command"));
      }
      if (component == "binary_sensor") {
        EXPECT_EQ(config["state_topic"].asString().rfind(Topic(data_id, "alarm/"), 0), 0u);
        EXPECT_EQ(config["payload_on"], "ON");
      }
      if (std::string(entity.object) == "alarm_602400101013") {
        const Json::Value attributes = ParseJson(config["json_attributes_template"].asString());
        EXPECT_EQ(attributes["unit_text"], "滤网压差报警");
        EXPECT_EQ(attributes["point"], "602400101013");
        EXPECT_EQ(attributes["group"], "filter");
      }
    }
    // A dashboard offers what the README promises for each set point: its
    // range in whole units, sent with the set point's own code.
    struct Range {
      const char* object;
      int code;
      int min;
      int max;
    };
    const Range ranges[] = {
        {"return_temperature_set_point", 106, 15, 35},
        {"return_humidity_set_point", 110, 30, 80},
    };
    for (const Range& range : ranges) {
      SCOPED_TRACE(range.object);
      const std::optional<Received> message =
          subscriber.Await("homeassistant/number/" + node + "/" + range.object + "/config");
      ASSERT_TRUE(message);
      const Json::Value config = ParseJson(message->payload);
      EXPECT_EQ(config["min"], range.min);
      EXPECT_EQ(config["max"], range.max);
      EXPECT_EQ(config["step"], 1);
      EXPECT_EQ(config["command_template"].asString().rfind(
                    "{\"code\":" + std::to_string(range.code) + ",", 0),
                0u)
          << config;
    }
    // Every alarm point of the unit type, the host's own among them.
    EXPECT_TRUE(Eventually([&] {
      return subscriber.Under("homeassistant/binary_sensor/" + node + "/").size() >= 111;
    }));
  }

  // The filter alarm of unit 2 raised and cleared in the simulated unit.
  const std::string filter = Topic(2, std::string("alarm/") + kFilterAlarm);
  ASSERT_TRUE(subscriber.Await(filter, [](const Received& m) { return m.payload == "OFF"; }));
  Alarm(19, true, 2);
  ASSERT_TRUE(subscriber.Await(filter, [](const Received& m) { return m.payload == "ON"; }));
  const Json::Value raised = StateWhen(
      subscriber, 2, [](const Json::Value& state) { return state["alarms"].size() == 1; });
  EXPECT_EQ(raised["alarms"][0], kFilterAlarm);
  Alarm(19, false, 2);
  ASSERT_TRUE(subscriber.Await(filter, [](const Received& m) { return m.payload == "OFF"; }));
  EXPECT_TRUE(
      StateWhen(subscriber, 2, [](const Json::Value& s) { return s["alarms"].empty(); })["alarms"]
          .empty());
  // Unit 1 never had it: its state was told, and never anything but OFF.
  const std::string unit1_filter = Topic(1, std::string("alarm/") + kFilterAlarm);
  ASSERT_TRUE(subscriber.Await(unit1_filter));
  for (const Received& message : subscriber.Under(unit1_filter)) {
    EXPECT_EQ(message.payload, "OFF");
  }

  // A clean end says the site is offline (the will is for the unclean).
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
  ASSERT_TRUE(subscriber.Await(std::string(kBase) + "/status",
                               [](const Received& m) { return m.payload == "offline"; }));
}

// A command through MQTT changes the return-air set point, its result
// carries the request's id; malformed or refused commands get an error
// result (with their id when they gave one) and never reach the unit.
// A reload that takes a unit off the site clears what the broker keeps of
// it, so Home Assistant drops its entities; the unit that stays is
// announced again by the new client, and alarm points its new
// configuration names otherwise (the other identifier scheme) replace the
// old ones.
TEST_F(MqttSiteTest, AUnitRemovedByAReloadIsForgottenByTheBroker) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  ASSERT_TRUE(StartSite({}));
  const std::string unit_2 =
      "homeassistant/sensor/" + std::string(kNode) + "2/return_temperature/config";
  ASSERT_TRUE(subscriber.Await(unit_2)) << host_->error_text();
  ASSERT_TRUE(subscriber.Await(Topic(2, "state")));

  const std::string site = folder_ + "/plant.json";
  std::ifstream in(site);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string removed = R"(, {"dataId": 2, "slave": 2})";
  ASSERT_NE(text.find(removed), std::string::npos) << text;
  text.erase(text.find(removed), removed.size());
  const std::string unit_1 = R"({"dataId": 1, "slave": 1})";
  ASSERT_NE(text.find(unit_1), std::string::npos) << text;
  text.replace(text.find(unit_1), unit_1.size(),
               R"({"dataId": 1, "slave": 1, "config": {"appSetting": {"b_mode": 2}}})");
  std::ofstream(site + ".new") << text;
  std::filesystem::rename(site + ".new", site);
  kill(host_->pid(), SIGHUP);

  const auto cleared = [](const Received& message) { return message.payload.empty(); };
  EXPECT_TRUE(subscriber.Await(unit_2, cleared)) << host_->error_text();
  EXPECT_TRUE(subscriber.Await(Topic(2, "state"), cleared)) << host_->error_text();
  EXPECT_TRUE(subscriber.Await(
      "homeassistant/binary_sensor/" + std::string(kNode) + "2/alarm_602400101013/config",
      cleared));
  // Unit 1 is announced again, with a non-empty configuration.
  EXPECT_TRUE(
      subscriber.Await("homeassistant/sensor/" + std::string(kNode) + "1/return_temperature/config",
                       [](const Received& message) { return !message.payload.empty(); }));
  // The filter alarm of unit 1 under its old identifier and its new.
  const std::string alarms_1 = "homeassistant/binary_sensor/" + std::string(kNode) + "1/alarm_";
  EXPECT_TRUE(subscriber.Await(alarms_1 + "602400101013/config", cleared));
  EXPECT_TRUE(subscriber.Await(Topic(1, "alarm/602400101013"), cleared));
  EXPECT_TRUE(subscriber.Await(alarms_1 + "120830170130/config",
                               [](const Received& message) { return !message.payload.empty(); }));
  EXPECT_NE(host_->error_text().find("reload: bus lan: unit 2 removed"), std::string::npos)
      << host_->error_text();
}

TEST_F(MqttSiteTest, CommandsChangeASetPointAndMalformedOnesChangeNothing) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  ASSERT_TRUE(StartSite({}));
  const Json::Value before = StateWhen(subscriber, 1, Answering);
  ASSERT_TRUE(Answering(before)) << host_->error_text();
  const double set_point = before["setPoints"]["回风温度设定"].asDouble();
  ASSERT_NE(set_point, 22.0);

  struct Malformed {
    const char* payload;
    Json::Value id;  // null: none comes back
    const char* error;
  };
  const Malformed cases[] = {
      {"22", Json::Value(), "no JSON"},
      {"{\"code\": 106, \"words\": [22]", Json::Value(), "no JSON"},
      {"{\"id\": \"a1\", \"code\": 106, \"words\": [22], \"value\": 22}", "a1", "unknown member"},
      {"{\"id\": 7, \"code\": 999}", 7, "no command of this unit"},
      {"{\"id\": \"a3\", \"code\": 106, \"words\": [22, \"x\"]}", "a3", "\"words\"[1]"},
      {"{\"id\": \"a4\", \"code\": 106, \"words\": [22], \"text\": \"22\"}", "a4", "together"},
      {"{\"id\": [1], \"code\": 106, \"words\": [22]}", Json::Value(), "\"id\""},
      {"{\"id\": \"a5\", \"words\": [22]}", "a5", "\"code\" is missing"},
      {"{\"id\": \"a6\", \"code\": 106, \"words\": [22] /* c */}", Json::Value(), "a comment"},
  };
  const std::string result_topic = Topic(1, "command/result");
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::size_t results = subscriber.Under(result_topic).size();
    subscriber.Publish(Topic(1, "command"), c.payload);
    ASSERT_TRUE(Eventually([&] { return subscriber.Under(result_topic).size() > results; }));
    const Json::Value result = ParseJson(subscriber.Under(result_topic).back().payload);
    EXPECT_EQ(result["dataId"], 1);
    EXPECT_NE(result["error"].asString().find(c.error), std::string::npos) << result;
    EXPECT_EQ(result["id"], c.id) << result;
    EXPECT_FALSE(result.isMember("result")) << result;
  }

  subscriber.Publish(Topic(1, "command"), R"({"code": 106, "words": [22], "id": "set-22"})");
  const std::optional<Received> done = subscriber.Await(
      result_topic, [](const Received& m) { return ParseJson(m.payload)["id"] == "set-22"; });
  ASSERT_TRUE(done) << host_->error_text();
  const Json::Value result = ParseJson(done->payload);
  EXPECT_EQ(result["code"], 106);
  EXPECT_EQ(result["result"], 1) << result;
  EXPECT_EQ(result["meaning"], "confirmed");
  EXPECT_FALSE(done->retained);
  const Json::Value after = StateWhen(subscriber, 1, [](const Json::Value& state) {
    return state["setPoints"]["回风温度设定"] == 22.0;
  });
  EXPECT_EQ(after["setPoints"]["回风温度设定"], 22.0) << after;
  // Only the good command ran: one command line on the console.
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(Count(exit.err, "command 106"), 1) << exit.err;
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// A retained message on a command topic is never run: not one the broker
// held before the host came, not one retained while it runs (MQTT 3.1.1
// would hand that over as a fresh one), not either when the broker comes
// back with them, nor when the host starts again. A fresh command runs,
// once; each retained topic is said once a run.
TEST_F(MqttSiteTest, RetainedCommandsNeverRun) {
  broker_.KeepRetained();
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  subscriber.Publish(Topic(1, "command"), SetPoint(31, "left-before"), true);
  ASSERT_TRUE(subscriber.Await(Topic(1, "command")));  // the broker holds it
  ASSERT_TRUE(StartSite({}));
  const auto refused = [](int data_id) {
    return "mqtt: a retained message on " + Topic(data_id, "command") + " is not run";
  };
  ASSERT_TRUE(host_->WaitForError(refused(1), 60s)) << host_->error_text();
  ASSERT_TRUE(Answering(StateWhen(subscriber, 2, Answering))) << host_->error_text();
  subscriber.Publish(Topic(2, "command"), SetPoint(32, "left-while"), true);
  ASSERT_TRUE(host_->WaitForError(refused(2), 60s)) << host_->error_text();

  // A broker stopped and started keeps both; the host subscribes again.
  broker_.Stop();
  ASSERT_TRUE(broker_.Start());
  {
    Subscriber back(broker_.port());
    // Sent by the host after it subscribed again: not the broker's copy.
    ASSERT_TRUE(back.Await(Topic(1, "state"), [](const Received& m) { return !m.retained; }))
        << host_->error_text();
    back.Publish(Topic(1, "command"), SetPoint(23, "fresh-1", true));
    const std::optional<Json::Value> fresh = ResultFor(back, 1, "fresh-1");
    ASSERT_TRUE(fresh) << host_->error_text();
    EXPECT_EQ((*fresh)["result"], 1) << *fresh;
  }
  host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(Count(exit.err, "command 106:words:23"), 1) << exit.err;
  EXPECT_EQ(Count(exit.err, refused(1)), 1) << exit.err;
  EXPECT_EQ(Count(exit.err, refused(2)), 1) << exit.err;

  // The host started again is handed both at once, and runs neither.
  Subscriber again(broker_.port());
  StartHost();
  ASSERT_TRUE(host_->WaitForError(refused(1), 60s)) << host_->error_text();
  ASSERT_TRUE(host_->WaitForError(refused(2), 60s)) << host_->error_text();
  again.Publish(Topic(2, "command"), SetPoint(24, "fresh-2", true));
  ASSERT_TRUE(ResultFor(again, 2, "fresh-2")) << host_->error_text();
  exit = host_->Finish(SIGTERM);
  EXPECT_EQ(Count(exit.err, "command 106:words:24"), 1) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 106:words:31"), 0) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 106:words:32"), 0) << exit.err;
  for (const Subscriber* watching : {&subscriber, &again}) {
    EXPECT_EQ(ResultsFor(*watching, "left-before"), 0);
    EXPECT_EQ(ResultsFor(*watching, "left-while"), 0);
  }
}

// The same command delivered twice (QoS 1 after a lost acknowledgement)
// runs once and its result is told twice; a payload over 4096 bytes is
// refused unread. A later command's result marks when both were handled.
TEST_F(MqttSiteTest, ADuplicateRunsOnceAndAnOversizePayloadIsRefused) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  ASSERT_TRUE(StartSite({}));
  ASSERT_TRUE(Answering(StateWhen(subscriber, 1, Answering))) << host_->error_text();
  subscriber.Publish(Topic(1, "command"), SetPoint(25, "twice"));
  subscriber.Publish(Topic(1, "command"), SetPoint(25, "twice"));
  const std::string big = R"({"code": 106, "words": [27], "id": "big", "text": ")" +
                          std::string(64 * 1024, 'x') + R"("})";
  subscriber.Publish(Topic(1, "command"), big);
  subscriber.Publish(Topic(1, "command"), SetPoint(26, "marker"));
  ASSERT_TRUE(ResultFor(subscriber, 1, "marker")) << host_->error_text();

  std::vector<std::string> twice;
  std::vector<Json::Value> errors;
  for (const Received& message : subscriber.Under(Topic(1, "command/result"))) {
    const Json::Value result = ParseJson(message.payload);
    if (result["id"] == "twice") twice.push_back(message.payload);
    if (result.isMember("error")) errors.push_back(result);
  }
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0], twice[1]);
  EXPECT_EQ(ParseJson(twice[0])["result"], 1) << twice[0];
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0]["error"].asString().find("larger than 4096 bytes"), std::string::npos)
      << errors[0];
  EXPECT_FALSE(errors[0].isMember("id")) << errors[0];  // never read
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(Count(exit.err, "command 106:words:25"), 1) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 106:words:26"), 1) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 106:words:27"), 0) << exit.err;
}

// A set point outside the site's limits is refused with them, a large move
// or switching off waits for "confirm" (a refusal is not remembered under
// its id, so the same id confirmed is a new ask), and only what was let
// through reaches the unit. Home Assistant's number offers the site's limits.
TEST_F(MqttSiteTest, LimitsAndConfirmationGuardTheCommandTopic) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  SiteOptions options;
  options.site_members = R"("limits": {"return_temperature_set_point": {"min": 18, "max": 27}},)";
  ASSERT_TRUE(StartSite(options));
  ASSERT_TRUE(Answering(StateWhen(subscriber, 1, Answering))) << host_->error_text();
  const struct {
    const char* id;
    const char* command;  // before its "id"
    const char* error;    // part of the error; null: run and confirmed
  } kCases[] = {
      {"trim", R"("code": 106, "words": [25])", nullptr},
      {"edge", R"("code": 106, "words": [27], "confirm": true)", nullptr},
      {"above", R"("code": 106, "words": [28], "confirm": true)", "outside its limits 18..27 °C"},
      {"below", R"("code": 106, "words": [17], "confirm": true)", "outside its limits 18..27 °C"},
      {"jump", R"("code": 106, "words": [18])", R"(add "confirm": true)"},
      {"off", R"("code": 102)", R"(add "confirm": true)"},
      {"jump", R"("code": 106, "words": [18], "confirm": true)", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    const std::size_t before = subscriber.Under(Topic(1, "command/result")).size();
    subscriber.Publish(Topic(1, "command"),
                       "{" + std::string(c.command) + R"(, "id": ")" + c.id + "\"}");
    Json::Value result;
    ASSERT_TRUE(Eventually([&] {
      const std::vector<Received> results = subscriber.Under(Topic(1, "command/result"));
      if (results.size() <= before) return false;
      result = ParseJson(results[before].payload);
      return true;
    }));
    EXPECT_EQ(result["id"], c.id) << result;
    if (c.error == nullptr) {
      EXPECT_EQ(result["result"], 1) << result;
      continue;
    }
    EXPECT_NE(result["error"].asString().find(c.error), std::string::npos) << result;
    if (std::string(c.id) == "above" || std::string(c.id) == "below") {
      EXPECT_EQ(result["limits"]["min"], 18) << result;
      EXPECT_EQ(result["limits"]["max"], 27) << result;
    }
  }
  const std::optional<Received> number = subscriber.Await(
      "homeassistant/number/" + std::string(kNode) + "1/return_temperature_set_point/config");
  ASSERT_TRUE(number);
  EXPECT_EQ(ParseJson(number->payload)["min"], 18) << number->payload;
  EXPECT_EQ(ParseJson(number->payload)["max"], 27) << number->payload;
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(Count(exit.err, "command 106:words:28"), 0) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 106:words:17"), 0) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 102"), 0) << exit.err;
  EXPECT_EQ(Count(exit.err, "command 106:words:18"), 1) << exit.err;
}

// Without "commands": true nothing on the command topic is taken, and no
// control is offered to Home Assistant.
TEST_F(MqttSiteTest, CommandsAreOffUnlessTheSiteFileAllowsThem) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  SiteOptions options;
  options.commands = false;
  ASSERT_TRUE(StartSite(options));
  const Json::Value before = StateWhen(subscriber, 1, Answering);
  ASSERT_TRUE(Answering(before)) << host_->error_text();
  const std::string command = R"({"code": 106, "words": [22], "id": "x"})";
  subscriber.Publish(Topic(1, "command"), command);
  // Back to the subscriber: the broker has handed it to whoever listens,
  // before the alarm below is raised.
  ASSERT_TRUE(subscriber.Await(Topic(1, "command"),
                               [&](const Received& m) { return m.payload == command; }));
  // The round that sees the alarm comes after any command queued before
  // it: by its state, a command taken would have run.
  Alarm(19, true, 1);
  const Json::Value after = StateWhen(
      subscriber, 1, [](const Json::Value& state) { return state["alarms"].size() == 1; });
  ASSERT_EQ(after["alarms"].size(), 1u) << host_->error_text();
  EXPECT_EQ(after["setPoints"], before["setPoints"]);
  // The sensors are there; the switch and numbers are not.
  ASSERT_TRUE(subscriber.Await("homeassistant/sensor/smdhost-plant_1/return_temperature/config"));
  EXPECT_TRUE(subscriber.Under(Topic(1, "command/result")).empty());
  EXPECT_TRUE(subscriber.Under("homeassistant/switch/").empty());
  EXPECT_TRUE(subscriber.Under("homeassistant/number/").empty());
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(Count(exit.err, "command 106"), 0) << exit.err;
}

// A site whose MQTT command role is a viewer's answers each command with
// an error and sends none to the unit; an operator's (the default) runs
// them, as CommandsChangeASetPointAndMalformedOnesChangeNothing shows.
TEST_F(MqttSiteTest, AViewersCommandRoleRefusesCommands) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  SiteOptions options;
  options.mqtt_members = R"(, "commandRole": "viewer")";
  ASSERT_TRUE(StartSite(options));
  ASSERT_TRUE(Answering(StateWhen(subscriber, 1, Answering))) << host_->error_text();
  subscriber.Publish(Topic(1, "command"), SetPoint(23, "as-viewer", true));
  const std::optional<Json::Value> result = ResultFor(subscriber, 1, "as-viewer");
  ASSERT_TRUE(result) << host_->error_text();
  EXPECT_EQ((*result)["error"], "the site's MQTT command role (viewer) may not send commands");
  EXPECT_FALSE(result->isMember("result")) << *result;
  // Acknowledging is an operator's too.
  subscriber.Publish(Topic(1, "ack"), R"({"alarm": "602400101013", "id": "ack-as-viewer"})");
  const auto refused = subscriber.Await(Topic(1, "ack/result"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(ParseJson(refused->payload)["error"],
            "the site's MQTT command role (viewer) may not acknowledge alarms");
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(Count(exit.err, "command 106"), 0) << exit.err;
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// The broker killed mid-run: polling goes on (an alarm raised meanwhile is
// in the events file), the client comes back once the broker does, and a
// subscriber that comes later finds the truth retained: status, states,
// the alarm raised while the broker was away, and the discovery configs.
TEST_F(MqttSiteTest, ABrokerKilledAndStartedAgainGetsTheTruthRepublished) {
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(StartSite({}));
  {
    Subscriber subscriber(broker_.port());
    ASSERT_TRUE(Answering(StateWhen(subscriber, 2, Answering))) << host_->error_text();
  }
  broker_.Kill();
  ASSERT_TRUE(host_->WaitForError("mqtt: connection to " + broker_.address() + " lost", 60s))
      << host_->error_text();
  const int rounds = Rounds();
  Alarm(12, true, 1);
  ASSERT_TRUE(host_->WaitForError("排气高温锁定 raised", 60s)) << host_->error_text();
  ASSERT_TRUE(Eventually([&] { return Rounds() >= rounds + 10; }));

  ASSERT_TRUE(broker_.Start());
  const std::vector<std::string> retained_topics = {
      std::string(kBase) + "/status",
      Topic(1, "state"),
      Topic(2, "state"),
      Topic(1, std::string("alarm/") + kDischargeAlarm),
      Topic(2, std::string("alarm/") + kDischargeAlarm),
      Topic(1, "alarm/communication-lost"),
      "homeassistant/sensor/smdhost-plant_2/supply_temperature/config",
      "homeassistant/binary_sensor/smdhost-plant_1/alarm_602400101008/config",
  };
  {
    // The broker keeps nothing over a restart: all it has now came since.
    Subscriber back(broker_.port());
    for (const std::string& topic : retained_topics) {
      ASSERT_TRUE(back.Await(topic)) << topic << "\n" << host_->error_text();
    }
  }
  Subscriber later(broker_.port());
  for (const std::string& topic : retained_topics) {
    SCOPED_TRACE(topic);
    ASSERT_TRUE(later.Await(topic));
    // The first it got, on subscribing, is the retained one; Await gives
    // the latest, and a state may have come fresh after it.
    std::optional<Received> first;
    for (const Received& message : later.Under(topic)) {
      if (message.topic == topic && !first) first = message;
    }
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->retained);
  }
  EXPECT_EQ(later.Await(std::string(kBase) + "/status")->payload, "online");
  EXPECT_EQ(later.Await(Topic(1, std::string("alarm/") + kDischargeAlarm))->payload, "ON");
  EXPECT_EQ(later.Await(Topic(2, std::string("alarm/") + kDischargeAlarm))->payload, "OFF");
  EXPECT_EQ(later.Await(Topic(1, "alarm/communication-lost"))->payload, "OFF");
  const Json::Value state = ParseJson(later.Await(Topic(1, "state"))->payload);
  EXPECT_EQ(state["state"], "ok");
  EXPECT_EQ(state["alarms"][0], kDischargeAlarm) << state;
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// A password the broker refuses is one clear line, tried again with
// back-off, never a crash; once the broker takes it, the client connects.
// The password itself is said nowhere.
TEST_F(MqttSiteTest, AWrongPasswordIsSaidOnceAndTriedAgain) {
  ASSERT_TRUE(broker_.Start(Broker::Login{"smd", "right-one"}));
  std::ofstream(folder_ + "/password") << "Wrong-Secret\n";
  std::filesystem::permissions(folder_ + "/password", std::filesystem::perms::owner_read);
  SiteOptions options;
  options.login = R"(, "username": "smd", "passwordFile": "password")";
  ASSERT_TRUE(StartSite(options));
  const std::string refused =
      "mqtt: cannot connect to " + broker_.address() + ": the broker refused the connection";
  ASSERT_TRUE(host_->WaitForError(refused, 60s)) << host_->error_text();
  // Polling goes on meanwhile.
  const int rounds = Rounds();
  ASSERT_TRUE(Eventually([&] { return Rounds() >= rounds + 10; }));

  broker_.Kill();
  ASSERT_TRUE(broker_.Start(Broker::Login{"smd", "Wrong-Secret"}));
  ASSERT_TRUE(host_->WaitForError("mqtt: connected to " + broker_.address(), 60s))
      << host_->error_text();
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(Count(exit.err, "refused the connection"), 1) << exit.err;
  EXPECT_EQ(exit.err.find("Wrong-Secret"), std::string::npos);
  EXPECT_EQ(exit.out.find("Wrong-Secret"), std::string::npos);
}

// The site's status says how the host went: "offline" from the broker's
// last will when the host is killed without a word, and from the host
// itself at a clean exit; retained either way, so that a subscriber that
// comes later is not told "online" by a host long gone.
TEST_F(MqttSiteTest, TheStatusGoesOfflineHoweverTheHostEnds) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  ASSERT_TRUE(StartSite({}));
  const std::string status = std::string(kBase) + "/status";
  struct Ending {
    const char* how;
    int signal;
  };
  const Ending endings[] = {
      {"killed: the broker's last will", SIGKILL},
      {"a clean exit: the host's own word", SIGTERM},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.how);
    if (!host_) StartHost();
    ASSERT_TRUE(subscriber.Await(status, [](const Received& m) { return m.payload == "online"; }))
        << host_->error_text();
    // Connected and publishing: the will is the broker's from here on.
    ASSERT_TRUE(Answering(StateWhen(subscriber, 1, Answering))) << host_->error_text();
    const host_test::Exit exit = host_->Finish(ending.signal);
    host_.reset();
    if (ending.signal == SIGTERM) {
      EXPECT_EQ(exit.status, 0) << exit.err;
    }
    const std::optional<Received> last =
        subscriber.Await(status, [](const Received& m) { return m.payload == "offline"; });
    ASSERT_TRUE(last) << exit.err;
    Subscriber later(broker_.port());
    const std::optional<Received> kept = later.Await(status);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "offline");
    EXPECT_TRUE(kept->retained);
  }
}

// At most 32 commands wait for their unit; more are dropped with a console
// line and get no result at all. The units are stopped mid-request (with a
// time-out far longer than the test needs), so the first command taken
// holds the commander while the burst comes; every command is then either
// answered once or dropped once, never both, never neither.
TEST_F(MqttSiteTest, CommandsBeyondThirtyTwoWaitingAreDroppedUnanswered) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  SiteOptions options;
  options.timeout_ms = 60000;
  ASSERT_TRUE(StartSite(options));
  ASSERT_TRUE(Answering(StateWhen(subscriber, 1, Answering))) << host_->error_text();

  constexpr int kSent = 48;  // 32 waiting, one taken, the rest dropped
  PauseUnits(true);
  for (int i = 0; i < kSent; ++i) {
    subscriber.Publish(Topic(1, "command"), SetPoint(22 + i % 2, "q" + std::to_string(i)));
  }
  const std::string dropped =
      "mqtt: a command on " + Topic(1, "command") + " dropped: 32 commands wait already";
  // Answered: the ids that got a result, each counted once.
  const auto answered = [&] {
    std::map<std::string, int> results;
    for (const Received& message : subscriber.Under(Topic(1, "command/result"))) {
      const Json::Value result = ParseJson(message.payload);
      if (result["id"].isString()) ++results[result["id"].asString()];
    }
    return results;
  };
  const auto drops = [&] { return Count(host_->error_text(), dropped); };
  // While the units stand still, one command runs and 32 wait: the rest of
  // the burst is dropped. A command the units never answer is answered
  // after 10 s and frees its place, so a slow run drops fewer.
  const bool burst_taken = Eventually([&] {
    const int dropped_now = drops();
    return static_cast<int>(answered().size()) + dropped_now >= kSent - 33;
  });
  PauseUnits(false);
  ASSERT_TRUE(burst_taken) << host_->error_text();

  // Generous: the 32 waiting run one after another between rounds.
  ASSERT_TRUE(Eventually(
      [&] {
        const int dropped_now = drops();
        return static_cast<int>(answered().size()) + dropped_now >= kSent;
      },
      180s))
      << host_->error_text();
  const std::map<std::string, int> results = answered();
  const int dropped_count = drops();
  EXPECT_EQ(static_cast<int>(results.size()) + dropped_count, kSent) << host_->error_text();
  EXPECT_GE(static_cast<int>(results.size()), 32);
  EXPECT_GE(dropped_count, 1);
  for (const auto& [id, count] : results) {
    EXPECT_EQ(count, 1) << id;
  }
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// TLS to a broker whose certificate a CA made for this run signed: with
// that CA as caFile the host connects (to the address or the name the
// certificate carries) and publishes; with another CA's it is refused,
// one line that says the certificate was not accepted, and nothing is
// published.
TEST_F(MqttSiteTest, TlsConnectsWithTheBrokersCaAndRefusesAnother) {
  ASSERT_TRUE(mqtt_test::MakeCertificates(folder_, "ca", true));
  ASSERT_TRUE(mqtt_test::MakeCertificates(folder_, "other-ca", false));
  broker_.ListenWithTls();
  ASSERT_TRUE(broker_.Start());
  const std::string tls_port = broker_.tls_address().substr(broker_.tls_address().find(':') + 1);
  struct Case {
    const char* host;
    const char* ca_file;
    bool connects;
  };
  const Case cases[] = {
      // First, while the broker holds nothing a host published before.
      {"127.0.0.1", "other-ca.pem", false},
      {"127.0.0.1", "ca.pem", true},
      {"localhost", "ca.pem", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.ca_file);
    Subscriber subscriber(broker_.port());
    SiteOptions options;
    options.broker = std::string(c.host) + ":" + tls_port;
    options.ca_file = c.ca_file;
    ASSERT_TRUE(StartSite(options));
    if (c.connects) {
      ASSERT_TRUE(host_->WaitForError("mqtt: connected to " + options.broker, 60s))
          << host_->error_text();
      ASSERT_TRUE(Answering(StateWhen(subscriber, 1, Answering))) << host_->error_text();
      EXPECT_TRUE(subscriber.Await(std::string(kBase) + "/status",
                                   [](const Received& m) { return m.payload == "online"; }));
    } else {
      const std::string refused = "mqtt: cannot connect to " + options.broker + ": ";
      ASSERT_TRUE(host_->WaitForError(refused, 60s)) << host_->error_text();
      // Polling goes on meanwhile, and nothing reaches the broker.
      const int rounds = Rounds();
      ASSERT_TRUE(Eventually([&] { return Rounds() >= rounds + 5; }));
      EXPECT_TRUE(subscriber.Under(kBase).empty());
    }
    const host_test::Exit exit = host_->Finish(SIGTERM);
    EXPECT_EQ(exit.status, 0) << exit.err;
    if (!c.connects) {
      const std::string line = exit.err.substr(exit.err.find("mqtt: cannot connect"));
      EXPECT_NE(line.find("the TLS handshake failed: certificate verify failed"), std::string::npos)
          << exit.err;
      EXPECT_EQ(Count(exit.err, "mqtt: cannot connect"), 1) << exit.err;
    }
    units_.reset();
  }
}

// A unit's periodic state comes at most once per statePeriod, however
// often the unit is polled (5 rounds a second here), and at least once
// in a span longer than the period. Judged by the times of the rounds the
// states carry, never by when they arrive: a state that waited in a busy
// machine must not count as one more. States that tell news (the unit's
// state or its alarms changed) are outside the period, and so may be the
// one a (re)connection tells anew: the "+ 1".
// A unit switched off through its command topic is told in its state at
// once: the state period here is far longer than the test waits, so only
// the change can bring the state. Home Assistant reads the unit's power
// and run state from that state document, the switch included.
TEST_F(MqttSiteTest, AUnitSwitchedOffIsToldAtOnceAndTheSwitchFollowsTheUnit) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  SiteOptions options;
  options.state_period = 3600;
  ASSERT_TRUE(StartSite(options));
  const auto power_is = [](const char* power) {
    return [power](const Json::Value& state) { return state["runState"]["power"] == power; };
  };
  const Json::Value on = StateWhen(subscriber, 1, power_is("on"));
  ASSERT_EQ(on["runState"]["words"], "on, cooling") << on << host_->error_text();

  const std::string node = std::string(kNode) + "1";
  struct Entity {
    const char* component;
    const char* object;
  };
  for (const Entity& entity :
       {Entity{"switch", "unit_switch"}, Entity{"binary_sensor", "unit_power"},
        Entity{"sensor", "run_state"}}) {
    const std::string topic = std::string("homeassistant/") + entity.component + "/" + node + "/" +
                              entity.object + "/config";
    SCOPED_TRACE(topic);
    const std::optional<Received> message = subscriber.Await(topic);
    ASSERT_TRUE(message);
    const Json::Value config = ParseJson(message->payload);
    EXPECT_EQ(config["state_topic"], Topic(1, "state"));
    EXPECT_NE(config["value_template"].asString().find("runState"), std::string::npos) << config;
    EXPECT_FALSE(config.isMember("optimistic")) << config;
  }

  subscriber.Publish(Topic(1, "command"), R"({"code": 102, "id": "off", "confirm": true})");
  const std::optional<Json::Value> result = ResultFor(subscriber, 1, "off");
  ASSERT_TRUE(result) << host_->error_text();
  EXPECT_EQ((*result)["meaning"], "confirmed") << *result;
  const Json::Value off = StateWhen(subscriber, 1, power_is("off"));
  EXPECT_EQ(off["runState"]["power"], "off") << off << host_->error_text();
  EXPECT_EQ(off["runState"]["running"], false);
  EXPECT_EQ(off["runState"]["words"], "off");
  // The other unit was not switched.
  EXPECT_EQ(StateWhen(subscriber, 2, power_is("on"))["runState"]["power"], "on");

  // Switched on again: a state after the ones so far says so.
  const std::size_t told = subscriber.Under(Topic(1, "state")).size();
  subscriber.Publish(Topic(1, "command"), R"({"code": 100, "id": "on"})");
  ASSERT_TRUE(ResultFor(subscriber, 1, "on"));
  Json::Value again;
  ASSERT_TRUE(Eventually([&] {
    const std::vector<Received> states = subscriber.Under(Topic(1, "state"));
    for (std::size_t i = told; i < states.size() && again.isNull(); ++i) {
      const Json::Value state = ParseJson(states[i].payload);
      if (state["runState"]["power"] == "on") again = state;
    }
    return !again.isNull();
  })) << host_->error_text();
  EXPECT_EQ(again["runState"]["words"], "on, cooling") << again;
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

TEST_F(MqttSiteTest, PeriodicStatesComeAtMostOncePerStatePeriod) {
  ASSERT_TRUE(broker_.Start());
  Subscriber subscriber(broker_.port());
  SiteOptions options;
  options.state_period = 2;
  ASSERT_TRUE(StartSite(options));
  std::map<int, std::size_t> before;
  for (const int data_id : {1, 2}) {
    ASSERT_TRUE(Answering(StateWhen(subscriber, data_id, Answering))) << host_->error_text();
    before[data_id] = subscriber.Under(Topic(data_id, "state")).size();
  }
  // 30 rounds of each unit: 6 s at least, three periods.
  const int rounds = Rounds();
  ASSERT_TRUE(Eventually([&] { return Rounds() >= rounds + 60; })) << host_->error_text();
  for (const int data_id : {1, 2}) {
    SCOPED_TRACE(data_id);
    const std::vector<Received> states = subscriber.Under(Topic(data_id, "state"));
    ASSERT_GT(states.size(), before[data_id]);
    Json::Value last = ParseJson(states[before[data_id] - 1].payload);
    std::vector<std::int64_t> epochs;  // of the states without news
    std::string seen;
    for (std::size_t i = before[data_id]; i < states.size(); ++i) {
      const Json::Value state = ParseJson(states[i].payload);
      seen += states[i].payload + "\n";
      const bool news = state["state"] != last["state"] || state["alarms"] != last["alarms"] ||
                        state["runState"] != last["runState"];
      last = state;
      if (!news) epochs.push_back(state["lastRoundEpoch"].asInt64());
    }
    ASSERT_FALSE(epochs.empty()) << seen;
    const std::int64_t spread = epochs.back() - epochs.front();
    const auto most = static_cast<std::size_t>(spread / options.state_period) + 1 + 1;
    EXPECT_LE(epochs.size(), most) << seen;
    EXPECT_GE(spread, options.state_period) << seen;
  }
  const host_test::Exit exit = host_->Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

}  // namespace
