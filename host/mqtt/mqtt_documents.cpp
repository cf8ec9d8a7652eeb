#include "mqtt_documents.h"

#include <algorithm>
#include <memory>

#include "host/bus/lost_after.h"  // kCommunicationLostId
#include "mqtt_topics.h"

namespace smd::mqtt {

namespace {

constexpr char kModel[] = "ventorq host unit";

const ValueMeaning* MeaningOf(const UnitType* type, const std::string& key) {
  if (type == nullptr) return nullptr;
  for (const ValueMeaning& meaning : type->value_meanings()) {
    if (key == meaning.key) return &meaning;
  }
  return nullptr;
}

// A name as a string literal in a template: JSON's quoting, which Jinja
// reads alike, so that a member named with a quote or a backslash stays
// one literal.
std::string Literal(const std::string& name) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(name));
}

// A value of the state document in a template: by bracket, since the
// members are the snapshot's own names and "values" is also a method; and
// nothing at all while the document holds none (before the first round),
// which Home Assistant skips, where an empty value is "not a number".
std::string ValueTemplate(const char* group_name, const std::string& key) {
  const std::string group = Literal(group_name);
  const std::string member = "value_json[" + group + "]";
  return "{% if " + group + " in value_json and " + Literal(key) + " in " + member + " %}{{ " +
         member + "[" + Literal(key) + "] }}{% endif %}";
}

Json::Value Device(const DiscoveredUnit& unit) {
  Json::Value device;
  device["identifiers"].append(unit.node);
  device["name"] = unit.place->name.empty()
                       ? unit.site_name + " unit " + std::to_string(unit.place->data_id)
                       : unit.place->name;
  // Home Assistant offers the device for the area of this name.
  if (!unit.place->location.empty()) device["suggested_area"] = unit.place->location;
  device["model"] = kModel;
  device["sw_version"] = unit.place->plugin;
  return device;
}

// Available while the site is online and, for what the unit measures,
// while the unit answers.
Json::Value Availability(const DiscoveredUnit& unit, bool needs_unit) {
  Json::Value list(Json::arrayValue);
  Json::Value site;
  site["topic"] = StatusTopic(unit.base);
  site["payload_available"] = kOnline;
  site["payload_not_available"] = kOffline;
  list.append(site);
  if (needs_unit) {
    Json::Value answering;
    answering["topic"] = StateTopic(unit.base, unit.place->data_id);
    answering["value_template"] = "{{ 'online' if value_json.state == 'ok' else 'offline' }}";
    answering["payload_available"] = kOnline;
    answering["payload_not_available"] = kOffline;
    list.append(answering);
  }
  return list;
}

Json::Value Entity(const DiscoveredUnit& unit, const char* component, const std::string& object,
                   const std::string& name, bool needs_unit) {
  Json::Value config;
  config["name"] = name;
  config["unique_id"] = unit.node + "_" + object;
  config["default_entity_id"] = DefaultEntityId(component, unit.node + "_" + object);
  config["device"] = Device(unit);
  config["availability"] = Availability(unit, needs_unit);
  config["availability_mode"] = "all";
  return config;
}

Retained Config(const DiscoveredUnit& unit, const char* component, const std::string& object,
                const Json::Value& config) {
  return {DiscoveryTopic(component, unit.node, object), CompactText(config)};
}

// Home Assistant names an entity in English; the unit's own text (and
// what else tells it apart) stays among its attributes. The template is
// the attributes' JSON text as it is: one flat object, which holds no
// "{{" or "{%" for Jinja to read.
void AddOwnWords(Json::Value& config, const std::string& state_topic,
                 const Json::Value& attributes) {
  config["json_attributes_topic"] = state_topic;
  config["json_attributes_template"] = CompactText(attributes);
}

void AddOwnName(Json::Value& config, const std::string& state_topic, const std::string& own) {
  Json::Value attributes;
  attributes["unit_text"] = own;
  AddOwnWords(config, state_topic, attributes);
}

// The English label of a member the type knows; null otherwise.
const char* LabelOf(const UnitType* type, const ValueMeaning* meaning, const std::string& key) {
  if (meaning != nullptr) return meaning->label;
  return type != nullptr ? type->MemberLabel(key) : nullptr;
}

void AddMeaning(Json::Value& config, const ValueMeaning* meaning) {
  if (meaning == nullptr) return;
  if (meaning->device_class != nullptr) config["device_class"] = meaning->device_class;
  if (meaning->unit != nullptr) config["unit_of_measurement"] = meaning->unit;
}

// The unit's power as the state document has it, "on" or "off"; nothing
// while it is not known (before the first round, or a state the unit type
// does not know), which Home Assistant skips.
std::string PowerTemplate() {
  return "{% if value_json.runState and value_json.runState.power in ['on', 'off'] %}"
         "{{ value_json.runState.power }}{% endif %}";
}

// A binary sensor of whether the unit is switched on, and a sensor of its
// run state in words ("on, cooling"), both from the state document.
void AddRunStateDiscovery(const DiscoveredUnit& unit, const std::string& state_topic,
                          std::vector<Retained>& configs) {
  Json::Value power = Entity(unit, "binary_sensor", "unit_power", "Unit power", true);
  power["state_topic"] = state_topic;
  power["value_template"] = PowerTemplate();
  power["payload_on"] = "on";
  power["payload_off"] = "off";
  power["device_class"] = "power";
  configs.push_back(Config(unit, "binary_sensor", "unit_power", power));

  Json::Value words = Entity(unit, "sensor", "run_state", "Run state", true);
  words["state_topic"] = state_topic;
  words["value_template"] =
      "{% if value_json.runState %}{{ value_json.runState.words }}{% endif %}";
  words["icon"] = "mdi:hvac";
  configs.push_back(Config(unit, "sensor", "run_state", words));
}

// "labels": {member: English label} for the values and set points shown,
// left out when the type knows none of them.
void AddLabels(const Json::Value& values, const Json::Value& set_points, const UnitType& type,
               Json::Value& document) {
  Json::Value labels(Json::objectValue);
  for (const Json::Value* members : {&values, &set_points}) {
    for (const std::string& key : members->getMemberNames()) {
      if (const char* label = type.MemberLabel(key)) labels[key] = label;
    }
  }
  if (!labels.empty()) document["labels"] = labels;
}

}  // namespace

std::string CompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // As the HTTP API writes them: jsoncpp's default 17 digits print a value
  // at the unit's resolution with the binary fraction's tail
  // (26.600000000000001).
  builder["precision"] = 15;
  builder["precisionType"] = "significant";
  return Json::writeString(builder, value);
}

Json::Value AcknowledgementDocument(const AlarmAcknowledgement& acknowledgement) {
  Json::Value document(Json::objectValue);
  document["by"] = acknowledgement.by;
  document["note"] = acknowledgement.note;
  document["time"] = acknowledgement.time;
  document["epoch"] = Json::Int64(acknowledgement.epoch);
  return document;
}

std::string StateDocument(const UnitView& view, const UnitType* type) {
  Json::Value document;
  document["state"] = UnitStateName(view.state);
  if (!view.reason.empty()) document["reason"] = view.reason;
  document["lastRound"] = view.last_round ? Json::Value(view.last_round->time) : Json::Value();
  document["lastRoundEpoch"] =
      view.last_round ? Json::Value(Json::Int64(view.last_round->epoch)) : Json::Value();
  Json::Value values(Json::objectValue);
  Json::Value set_points(Json::objectValue);
  const std::vector<std::string>& trends = view.place.trends;
  for (const auto& [key, value] : view.values) {
    if (std::find(trends.begin(), trends.end(), key) != trends.end()) values[key] = value;
    if (type == nullptr) continue;
    for (const SetPointControl& control : type->set_points()) {
      if (key == control.value.key) set_points[key] = value;
    }
  }
  document["values"] = values;
  if (type != nullptr) AddLabels(values, set_points, *type, document);
  // None before a round read them: an empty object would be no news.
  if (!set_points.empty()) document["setPoints"] = set_points;
  Json::Value alarms(Json::arrayValue);
  // Who acknowledged which of them, by point: a subscriber that stops
  // escalating reads it here.
  Json::Value acknowledged(Json::objectValue);
  for (const ActiveAlarm& alarm : view.alarms) {
    alarms.append(alarm.id);
    if (alarm.acknowledged) acknowledged[alarm.id] = AcknowledgementDocument(*alarm.acknowledged);
  }
  document["alarms"] = alarms;
  document["acknowledged"] = acknowledged;
  document["runState"] = view.run_state ? RunStateDocument(*view.run_state) : Json::Value();
  return CompactText(document);
}

std::vector<Retained> UnitDiscovery(const DiscoveredUnit& unit) {
  std::vector<Retained> configs;
  const std::string state_topic = StateTopic(unit.base, unit.place->data_id);
  for (std::size_t i = 0; i < unit.place->trends.size(); ++i) {
    const std::string& key = unit.place->trends[i];
    const ValueMeaning* meaning = MeaningOf(unit.type, key);
    // Members the type does not know keep their own name; their object
    // id is their place in the list, as a snapshot's names are not ASCII.
    const std::string object = meaning ? meaning->object_id : "value_" + std::to_string(i + 1);
    const char* label = LabelOf(unit.type, meaning, key);
    Json::Value config = Entity(unit, "sensor", object, label ? label : key, true);
    config["state_topic"] = state_topic;
    if (label != nullptr) AddOwnName(config, state_topic, key);
    config["value_template"] = ValueTemplate("values", key);
    config["state_class"] = "measurement";
    AddMeaning(config, meaning);
    configs.push_back(Config(unit, "sensor", object, config));
  }
  if (unit.commands && unit.type != nullptr) {
    const std::string command_topic = CommandTopic(unit.base, unit.place->data_id);
    if (const std::optional<SwitchCodes> codes = unit.type->switch_codes()) {
      Json::Value config = Entity(unit, "switch", "unit_switch", "Unit on/off", true);
      config["command_topic"] = command_topic;
      config["payload_on"] = "{\"code\":" + std::to_string(codes->on) + "}";
      // Home Assistant asks no question before it sends: its switch is the
      // operator's own deliberate act, so it carries the confirmation.
      config["payload_off"] = "{\"code\":" + std::to_string(codes->off) + ",\"confirm\":true}";
      // The switch shows what the unit reports, not what was asked last.
      config["state_topic"] = state_topic;
      config["value_template"] = PowerTemplate();
      config["state_on"] = "on";
      config["state_off"] = "off";
      configs.push_back(Config(unit, "switch", "unit_switch", config));
    }
    for (const SetPointControl& control : unit.type->set_points()) {
      const ValueMeaning& meaning = control.value;
      const GuardedSetPoint* guarded = FindGuardedSetPoint(unit.place->guard, control.code);
      Json::Value config = Entity(unit, "number", meaning.object_id, meaning.label, true);
      config["command_topic"] = command_topic;
      // A typed number is as deliberate as the switch; the host still
      // refuses it outside the limits below.
      config["command_template"] = "{\"code\":" + std::to_string(control.code) +
                                   ",\"words\":[{{ value | int }}],\"confirm\":true}";
      config["state_topic"] = state_topic;
      config["value_template"] = ValueTemplate("setPoints", meaning.key);
      // The unit's own limits, as its site narrowed them.
      config["min"] = guarded ? guarded->min : control.min;
      config["max"] = guarded ? guarded->max : control.max;
      config["step"] = control.step;
      config["mode"] = "box";
      AddOwnName(config, state_topic, meaning.key);
      AddMeaning(config, &meaning);
      configs.push_back(Config(unit, "number", meaning.object_id, config));
    }
  }
  if (unit.type != nullptr) AddRunStateDiscovery(unit, state_topic, configs);
  configs.push_back(AlarmDiscovery(unit, {kCommunicationLostId, "Communication lost"}));
  return configs;
}

Retained AlarmDiscovery(const DiscoveredUnit& unit, const AlarmPointName& alarm) {
  const std::string object = "alarm_" + DiscoveryId(alarm.id);
  // The host's own alarm says whether the unit answers: it is shown while
  // the unit does not.
  const bool communication = alarm.id == kCommunicationLostId;
  const bool labelled = !alarm.label.empty();
  Json::Value config =
      Entity(unit, "binary_sensor", object, labelled ? alarm.label : alarm.name, !communication);
  config["state_topic"] = AlarmTopic(unit.base, unit.place->data_id, alarm.id);
  if (labelled) {
    Json::Value attributes;
    attributes["unit_text"] = alarm.name;
    attributes["point"] = alarm.id;
    if (!alarm.group.empty()) attributes["group"] = alarm.group;
    AddOwnWords(config, StateTopic(unit.base, unit.place->data_id), attributes);
  }
  config["payload_on"] = kAlarmOn;
  config["payload_off"] = kAlarmOff;
  config["device_class"] = "problem";
  return {DiscoveryTopic("binary_sensor", unit.node, object), CompactText(config)};
}

}  // namespace smd::mqtt
