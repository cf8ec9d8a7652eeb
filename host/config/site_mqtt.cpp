#include "host/config/site_mqtt.h"

#include "host/config/site_paths.h"
#include "host/mqtt/mqtt_topics.h"
#include "modbus/host_port.h"

namespace smd {

namespace {

// MQTT allows 65535 bytes in a topic; a base this long leaves room for the
// levels below it and is still far beyond any site's.
constexpr std::size_t kMaxBaseTopic = 512;
// Client ids of up to 23 bytes are what every broker must take; longer
// ones most take, and a broker that does not says so at connecting.
constexpr std::size_t kMaxClientId = 128;

}  // namespace

MqttSettings DefaultMqtt(const std::string& site_name) {
  MqttSettings mqtt;
  mqtt.base_topic = "smd/" + mqtt::TopicLevel(site_name);
  mqtt.client_id = "smdhost-" + mqtt::TopicLevel(site_name);
  return mqtt;
}

bool CheckBaseTopic(const std::string& topic, std::string& why) {
  if (topic.size() > kMaxBaseTopic) {
    why = "is longer than " + std::to_string(kMaxBaseTopic) + " bytes";
  } else if (topic.find_first_of("+#") != std::string::npos) {
    why = "holds a wildcard ('+' or '#')";
  } else if (topic.find('\0') != std::string::npos) {
    why = "holds a NUL character";
  } else if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos) {
    why = "has an empty level";
  } else if (topic.front() == '$') {
    why = "starts with '$', which brokers keep for their own topics";
  } else {
    return true;
  }
  return false;
}

void ReadMqtt(const Json::Value& value, const std::string& folder, Site& site, FaultLines& faults) {
  MemberReader reader(value, "mqtt", faults);
  MqttSettings mqtt = DefaultMqtt(site.name);
  std::string broker;
  if (reader.Require("broker") != nullptr && reader.Text("broker", broker)) {
    std::string why;
    if (!ParseHostPort(broker, mqtt.host, mqtt.port, why)) {
      AddFault(faults, reader.PathOf("broker"), why);
    }
  }
  if (reader.Text("clientId", mqtt.client_id) && mqtt.client_id.size() > kMaxClientId) {
    AddFault(faults, reader.PathOf("clientId"),
             "is longer than " + std::to_string(kMaxClientId) + " bytes");
  }
  const bool named = reader.Text("username", mqtt.username);
  std::string name;
  if (reader.Text("passwordFile", name)) {
    mqtt.password_file = BesideSite(folder, name);
    // MQTT 3.1.1 carries a password only beside a user name.
    if (!named) AddFault(faults, reader.PathOf("passwordFile"), "needs \"username\" beside it");
  }
  if (reader.Text("caFile", name)) mqtt.ca_file = BesideSite(folder, name);
  if (reader.Text("baseTopic", mqtt.base_topic)) {
    std::string why;
    if (!CheckBaseTopic(mqtt.base_topic, why)) AddFault(faults, reader.PathOf("baseTopic"), why);
  }
  reader.Number("statePeriod", kMinStatePeriod, kMaxStatePeriod, mqtt.state_period);
  reader.Flag("commands", mqtt.commands);
  std::string role;
  if (reader.Text("commandRole", role)) {
    if (const std::optional<Role> parsed = ParseRole(role)) {
      mqtt.command_role = *parsed;
    } else {
      AddFault(faults, reader.PathOf("commandRole"), "expected " + std::string(RoleChoices()));
    }
  }
  reader.Finish();
  site.mqtt = std::move(mqtt);
}

}  // namespace smd
