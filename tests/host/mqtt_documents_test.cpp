// What Home Assistant is told of a unit, checked where it has been wrong:
// the value templates of members named with quotes, backslashes or
// template marks (a `'` in a trend's name made the template invalid), the
// entity ids asked for by the current schema ("default_entity_id", not the
// deprecated "object_id"), and the state before the first round, whose
// empty set points Home Assistant logged as "not a Number", and the switch
// and power entities, which follow the power the unit reports. The templates
// are rendered by Jinja, Home Assistant's template engine, when
// python3-jinja2 is installed.
#include "host/mqtt/mqtt_documents.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/mqtt/command_ids.h"
#include "host/mqtt/mqtt_topics.h"
#include "host_test_support.h"

namespace smd::mqtt {
namespace {

constexpr char kSkipped[] = "python3-jinja2 is not installed";
// Renders argv[1] with value_json = argv[2] parsed; 77 without Jinja.
constexpr char kRender[] = R"(
import json, sys
try:
    import jinja2
except ImportError:
    sys.exit(77)
print(jinja2.Environment().from_string(sys.argv[1]).render(value_json=json.loads(sys.argv[2])), end="")
)";

// Members named as no unit type would: each a trap for one kind of quoting.
const std::vector<std::string> kOddNames = {
    "新风温度", "it's", "say \"hi\"", "back\\slash", "}} {{", "{% if %}", "tab\there",
};

struct Rendered {
  bool skipped = false;
  std::string text;
};

Rendered Render(const std::string& template_text, const std::string& document) {
  const test_support::Exit run =
      test_support::Run({"/usr/bin/python3", "-c", kRender, template_text, document});
  if (run.status == 77) return {true, ""};
  EXPECT_EQ(run.status, 0) << run.err;
  return {false, run.out};
}

class MqttDocumentsTest : public testing::Test {
 protected:
  MqttDocumentsTest() {
    place_.data_id = 7;
    place_.plugin = DefaultUnitType().plugin_file();
    place_.trends = kOddNames;
    unit_.base = "smd/plant";
    unit_.node = "smdhost-Plant_7";
    unit_.site_name = "plant";
    unit_.place = &place_;
    unit_.type = &DefaultUnitType();
    unit_.commands = true;
  }

  // The discovery configs by topic.
  std::map<std::string, Json::Value> Configs() const {
    std::map<std::string, Json::Value> configs;
    for (const Retained& config : UnitDiscovery(unit_)) {
      configs[config.topic] = host_test::ParseJson(config.payload);
    }
    return configs;
  }

  UnitPlace place_;
  DiscoveredUnit unit_;
};

TEST_F(MqttDocumentsTest, ValueTemplatesQuoteEveryMemberName) {
  const std::map<std::string, Json::Value> configs = Configs();
  UnitView view;
  view.place = place_;
  view.state = UnitState::kOk;
  for (std::size_t i = 0; i < kOddNames.size(); ++i) {
    view.values.emplace_back(kOddNames[i], 10.5 + double(i));
  }
  const std::string document = StateDocument(view, &DefaultUnitType());
  for (std::size_t i = 0; i < kOddNames.size(); ++i) {
    const std::string& name = kOddNames[i];
    SCOPED_TRACE(name);
    const std::string topic =
        "homeassistant/sensor/smdhost-Plant_7/value_" + std::to_string(i + 1) + "/config";
    ASSERT_EQ(configs.count(topic), 1u);
    const std::string value_template = configs.at(topic)["value_template"].asString();
    // The name's literal reads back as the name.
    std::smatch literal;
    ASSERT_TRUE(std::regex_search(value_template, literal,
                                  std::regex(R"(\{\{ value_json\["values"\]\[(.*)\] \}\})")))
        << value_template;
    EXPECT_EQ(host_test::ParseJson("[" + literal[1].str() + "]")[0], Json::Value(name))
        << value_template;
    const Rendered rendered = Render(value_template, document);
    if (rendered.skipped) GTEST_SKIP() << kSkipped;
    EXPECT_EQ(std::stod(rendered.text), 10.5 + double(i)) << value_template;
  }
}

// Before the first round the unit's state holds no values and no set
// points: every template renders nothing, which Home Assistant skips.
TEST_F(MqttDocumentsTest, TheStateBeforeTheFirstRoundGivesNoValue) {
  UnitView waiting;
  waiting.place = place_;
  const std::string document = StateDocument(waiting, &DefaultUnitType());
  const Json::Value state = host_test::ParseJson(document);
  EXPECT_EQ(state["state"], "waiting");
  EXPECT_FALSE(state.isMember("setPoints")) << document;
  EXPECT_FALSE(state.isMember("reason")) << document;
  int templates = 0;
  for (const auto& [topic, config] : Configs()) {
    if (!config.isMember("value_template")) continue;
    SCOPED_TRACE(topic);
    ++templates;
    const Rendered rendered = Render(config["value_template"].asString(), document);
    if (rendered.skipped) GTEST_SKIP() << kSkipped;
    EXPECT_EQ(rendered.text, "");
  }
  // The trends, the set points, and the switch, power and run state.
  EXPECT_EQ(templates,
            static_cast<int>(kOddNames.size() + DefaultUnitType().set_points().size() + 3));
}

// The switch, the power sensor and the run state sensor read the unit's
// run state from the state document: "on"/"off" as their payloads say, the
// words as they are, and nothing while the power is not known (a unit
// state the type does not know), which Home Assistant skips.
TEST_F(MqttDocumentsTest, TheSwitchAndPowerFollowTheReportedRunState) {
  static constexpr UnitStateMeaning kRunning{"运行", "running", Power::kOn, true};
  static constexpr UnitStateMeaning kStopped{"停止", "stopped", Power::kOff, true};
  static constexpr RunModeMeaning kCooling{"制冷", "cooling", {"cooling"}};
  struct Case {
    const char* name;
    RunState run;
    const char* power;  // what the switch and the power sensor render
    const char* words;
  };
  const Case cases[] = {
      {"on", {&kRunning, &kCooling}, "on", "on, cooling"},
      {"off", {&kStopped, nullptr}, "off", "off"},
      {"unknown", {nullptr, &kCooling}, "", "unknown"},
  };
  const std::map<std::string, Json::Value> configs = Configs();
  const std::string base = "homeassistant/";
  const Json::Value& unit_switch = configs.at(base + "switch/smdhost-Plant_7/unit_switch/config");
  const Json::Value& power = configs.at(base + "binary_sensor/smdhost-Plant_7/unit_power/config");
  const Json::Value& words = configs.at(base + "sensor/smdhost-Plant_7/run_state/config");
  EXPECT_EQ(unit_switch["state_on"], "on");
  EXPECT_EQ(unit_switch["state_off"], "off");
  EXPECT_EQ(power["payload_on"], "on");
  EXPECT_EQ(power["payload_off"], "off");
  EXPECT_EQ(power["device_class"], "power");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitView view;
    view.place = place_;
    view.state = UnitState::kOk;
    view.run_state = c.run;
    const std::string document = StateDocument(view, &DefaultUnitType());
    EXPECT_EQ(host_test::ParseJson(document)["runState"]["words"], c.words);
    for (const Json::Value* config : {&unit_switch, &power}) {
      const Rendered rendered = Render((*config)["value_template"].asString(), document);
      if (rendered.skipped) GTEST_SKIP() << kSkipped;
      EXPECT_EQ(rendered.text, c.power);
    }
    EXPECT_EQ(Render(words["value_template"].asString(), document).text, c.words);
  }
}

// A lost unit's state says why, as the HTTP API does.
TEST_F(MqttDocumentsTest, TheStateOfALostUnitCarriesTheReason) {
  UnitView lost;
  lost.place = place_;
  lost.state = UnitState::kLost;
  lost.reason = "link is not open (cannot open RTU /dev/ttyUSB7 9600 8N1 slave 1)";
  const Json::Value state = host_test::ParseJson(StateDocument(lost, &DefaultUnitType()));
  EXPECT_EQ(state["state"], "lost");
  EXPECT_EQ(state["reason"], lost.reason);
}

TEST_F(MqttDocumentsTest, EntitiesAskForTheirIdByTheCurrentSchema) {
  int entities = 0;
  for (const auto& [topic, config] : Configs()) {
    SCOPED_TRACE(topic);
    ++entities;
    EXPECT_FALSE(config.isMember("object_id"));
    const std::string component =
        topic.substr(std::string("homeassistant/").size(), topic.find('/', 14) - 14);
    const std::string object = topic.substr(0, topic.rfind('/'));
    EXPECT_EQ(
        config["default_entity_id"],
        DefaultEntityId(component, "smdhost-Plant_7_" + object.substr(object.rfind('/') + 1)));
    EXPECT_TRUE(std::regex_match(config["default_entity_id"].asString(),
                                 std::regex(component + R"(\.[a-z0-9]+(_[a-z0-9]+)*)")))
        << config["default_entity_id"];
  }
  EXPECT_GT(entities, 0);
}

// Home Assistant names the unit's members and alarms in English; the
// unit's own text (for an alarm also its point id and group) is among the
// attributes, and a member no type knows keeps its own name, with no
// attributes claimed for it. The attributes template renders to the same
// JSON whatever the state document holds.
TEST_F(MqttDocumentsTest, EntitiesAreNamedInEnglishWithTheUnitsOwnTextAsAttribute) {
  place_.trends = {"排气温度", "回风温度", "新风温度"};
  const std::map<std::string, Json::Value> configs = Configs();
  const struct {
    const char* topic;
    const char* name;
    const char* unit_text;  // nullptr: no attributes
  } kCases[] = {
      {"sensor/smdhost-Plant_7/value_1", "Discharge temperature", "排气温度"},
      {"sensor/smdhost-Plant_7/return_temperature", "Return air temperature", "回风温度"},
      {"sensor/smdhost-Plant_7/value_3", "新风温度", nullptr},
      {"number/smdhost-Plant_7/return_humidity_set_point", "Return air humidity set point",
       "回风湿度设定"},
  };
  UnitView view;
  view.place = place_;
  view.state = UnitState::kOk;
  view.values = {{"排气温度", 71.5}, {"回风温度", 24.1}, {"回风湿度设定", 50}};
  const std::string document = StateDocument(view, &DefaultUnitType());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.topic);
    const std::string topic = std::string("homeassistant/") + c.topic + "/config";
    ASSERT_EQ(configs.count(topic), 1u);
    const Json::Value& config = configs.at(topic);
    EXPECT_EQ(config["name"], c.name);
    if (c.unit_text == nullptr) {
      EXPECT_FALSE(config.isMember("json_attributes_template"));
      continue;
    }
    const std::string attributes = config["json_attributes_template"].asString();
    EXPECT_EQ(host_test::ParseJson(attributes)["unit_text"], c.unit_text);
    EXPECT_EQ(config["json_attributes_topic"], StateTopic("smd/plant", 7));
    const Rendered rendered = Render(attributes, document);
    if (!rendered.skipped) {
      EXPECT_EQ(host_test::ParseJson(rendered.text)["unit_text"], c.unit_text);
    }
  }

  const Json::Value state = host_test::ParseJson(document);
  EXPECT_EQ(state["labels"]["回风温度"], "Return air temperature");
  EXPECT_EQ(state["labels"]["回风湿度设定"], "Return air humidity set point");
  EXPECT_EQ(state["values"]["回风温度"], 24.1) << "the keys stay the unit's own";

  const Json::Value alarm = host_test::ParseJson(
      AlarmDiscovery(unit_, {"602400101010", "漏水告警", "Water leak", "water"}).payload);
  EXPECT_EQ(alarm["name"], "Water leak");
  const Json::Value attributes = host_test::ParseJson(alarm["json_attributes_template"].asString());
  EXPECT_EQ(attributes["unit_text"], "漏水告警");
  EXPECT_EQ(attributes["point"], "602400101010");
  EXPECT_EQ(attributes["group"], "water");
  const Json::Value own =
      host_test::ParseJson(AlarmDiscovery(unit_, {"custom-1", "自定义告警"}).payload);
  EXPECT_EQ(own["name"], "自定义告警");
  EXPECT_FALSE(own.isMember("json_attributes_template"));
}

// Every entity's device is named by the unit's name when the site file
// gives one (its location the suggested area), else as it always was: the
// site's name and the data id.
TEST_F(MqttDocumentsTest, TheDeviceIsNamedByTheUnitsNameWhenItHasOne) {
  const struct {
    const char* name;
    const char* location;
    const char* device_name;
    const char* area;  // nullptr: none offered
  } kCases[] = {
      {"", "", "plant unit 7", nullptr},
      {"CRAC-2 \"north\"", "", "CRAC-2 \"north\"", nullptr},
      {"CRAC-2", "机房 B", "CRAC-2", "机房 B"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.device_name);
    place_.name = c.name;
    place_.location = c.location;
    int entities = 0;
    for (const auto& [topic, config] : Configs()) {
      SCOPED_TRACE(topic);
      ++entities;
      EXPECT_EQ(config["device"]["name"], c.device_name);
      EXPECT_EQ(config["device"]["identifiers"][0], "smdhost-Plant_7");
      if (c.area == nullptr) {
        EXPECT_FALSE(config["device"].isMember("suggested_area"));
      } else {
        EXPECT_EQ(config["device"]["suggested_area"], c.area);
      }
    }
    EXPECT_GT(entities, 0);
  }
}

TEST(MqttTopicsTest, DefaultEntityIdsAreValidEntityIds) {
  struct Case {
    const char* name;
    const char* id;
  };
  const Case kCases[] = {
      {"smdhost-plant_1_supply_temperature", "sensor.smdhost_plant_1_supply_temperature"},
      {"smdhost-plant_1_alarm_communication-lost",
       "sensor.smdhost_plant_1_alarm_communication_lost"},
      {"_Upper__and--runs_", "sensor.upper_and_runs"},
      {"工厂", "sensor.unit"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DefaultEntityId("sensor", c.name), c.id) << c.name;
  }
}

// The window of ids a command is run once within: the last kKept.
TEST(CommandIdsTest, AnIdIsKnownUntilKeptMoreHaveCome) {
  CommandIds ids;
  for (std::size_t i = 0; i <= CommandIds::kKept; ++i) {
    ids.Remember("\"c" + std::to_string(i) + "\"", "result " + std::to_string(i));
  }
  EXPECT_EQ(ids.Find("\"c0\""), nullptr);
  ASSERT_NE(ids.Find("\"c1\""), nullptr);
  EXPECT_EQ(*ids.Find("\"c1\""), "result 1");
  ASSERT_NE(ids.Find("\"c64\""), nullptr);
  EXPECT_EQ(*ids.Find("\"c64\""), "result 64");
  EXPECT_EQ(ids.Find("c1"), nullptr);
}

}  // namespace
}  // namespace smd::mqtt
