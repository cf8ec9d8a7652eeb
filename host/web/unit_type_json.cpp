/*
 * Builds the JSON document that describes a unit's type to a client. UnitTypeDocument takes the
 * vocabulary from the UnitType, and from the UnitPlace what is the unit's own: the guard that
 * narrows set-point limits and the configuration that decides the alarm points. The type's set
 * points tie readings and commands together, matched by key for a reading and by code for a
 * command. Nothing is kept between calls.
 */
#include "unit_type_json.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "host/device_calls/command_json.h"  // kMaxCommandWords

namespace smd::web {

namespace {

const char* PayloadName(CommandPayload payload) {
  switch (payload) {
    case CommandPayload::kWords:
      return "words";
    case CommandPayload::kText:
      return "text";
    case CommandPayload::kNone:
      break;
  }
  // Shared by kNone and by a value the switch does not list. Without a default label, compilers
  // can warn when a new payload kind is not handled above.
  return "none";
}

// The pointer leads into the list set_points() gives, so that list must outlive this call and
// cannot be a temporary.
const SetPointControl* SetPointOf(const UnitType& type, int code) {
  for (const SetPointControl& control : type.set_points()) {
    if (control.code == code) return &control;
  }
  return nullptr;
}

bool IsSetPoint(const UnitType& type, const char* key) {
  for (const SetPointControl& control : type.set_points()) {
    // The string_view makes this a comparison of text; two char pointers would be compared by
    // address.
    if (std::string_view(control.value.key) == key) return true;
  }
  return false;
}

Json::Value Reading(const UnitType& type, const ValueMeaning& meaning) {
  Json::Value reading;
  reading["key"] = meaning.key;
  reading["id"] = meaning.object_id;
  reading["label"] = meaning.label;
  // jsoncpp does not take a null C string as a value, so a missing device_class becomes a default
  // Json::Value, which is written as null.
  reading["quantity"] = meaning.device_class ? Json::Value(meaning.device_class) : Json::Value();
  // What a person reads beside the number ("%RH"), not Home Assistant's "%".
  reading["unit"] = meaning.symbol;
  reading["resolution"] = meaning.resolution;
  reading["setPoint"] = IsSetPoint(type, meaning.key);
  return reading;
}

// The unit's own limits, as its site narrowed them: what the host lets
// through is what the page offers.
Json::Value SetPoint(const SetPointControl& control, const CommandGuard& guard) {
  // A set point the guard does not list keeps the type's limits. If the type allows 10 to 35 and
  // the guard 18 to 27, the client gets 18 and 27; step and confirmStep come from the type either
  // way.
  const GuardedSetPoint* guarded = FindGuardedSetPoint(guard, control.code);
  Json::Value set_point;
  set_point["key"] = control.value.key;
  set_point["min"] = guarded ? guarded->min : control.min;
  set_point["max"] = guarded ? guarded->max : control.max;
  set_point["step"] = control.step;
  set_point["confirmStep"] = control.confirm_step;
  set_point["unit"] = control.value.symbol;
  return set_point;
}

Json::Value Command(const UnitType& type, const CommandOffer& offer,
                    const std::optional<SwitchCodes>& switch_codes, const CommandGuard& guard) {
  Json::Value command;
  command["code"] = offer.code;
  command["label"] = offer.label;
  command["explanation"] = offer.explanation;
  command["payload"] = PayloadName(offer.payload);
  if (offer.payload == CommandPayload::kWords) {
    command["words"]["min"] = offer.min_words;
    // The cast gives std::min two arguments of one type, as its template needs.
    command["words"]["max"] = std::min(offer.max_words, static_cast<int>(kMaxCommandWords));
  }
  if (switch_codes && offer.code == switch_codes->on) command["switch"] = "on";
  if (switch_codes && offer.code == switch_codes->off) command["switch"] = "off";
  command["confirm"] = offer.confirm;
  // The "key" inside is that of the reading marked as a set point, which lets a client find the
  // value this command changes.
  if (const SetPointControl* control = SetPointOf(type, offer.code)) {
    command["setPoint"] = SetPoint(*control, guard);
  }
  return command;
}

// [{`own_member`: the unit's text, "label": its English}], in the type's
// order.
Json::Value WordsList(const std::vector<UnitWords>& words, const char* own_member) {
  Json::Value list(Json::arrayValue);
  for (const UnitWords& entry : words) {
    Json::Value& item = list.append(Json::Value());
    item[own_member] = entry.own;
    item["label"] = entry.label;
  }
  return list;
}

}  // namespace

// `type` has to be the one that belongs to place.plugin, as ApiRoutes::Type looks it up: the guard
// is searched by its command codes, and it interprets place.config.
Json::Value UnitTypeDocument(const UnitPlace& place, const UnitType& type) {
  Json::Value document;
  document["dataId"] = place.data_id;
  document["plugin"] = place.plugin;
  // Made an array up front, here and for the two lists below: with nothing to append it is written
  // as [], where an untouched value would be null.
  Json::Value& readings = document["readings"] = Json::Value(Json::arrayValue);
  for (const ValueMeaning& meaning : type.value_meanings()) {
    readings.append(Reading(type, meaning));
  }
  Json::Value& commands = document["commands"] = Json::Value(Json::arrayValue);
  const std::optional<SwitchCodes> switch_codes = type.switch_codes();
  for (const CommandOffer& offer : type.commands()) {
    commands.append(Command(type, offer, switch_codes, place.guard));
  }
  Json::Value& alarms = document["alarmPoints"] = Json::Value(Json::arrayValue);
  for (const AlarmPointName& point : type.alarm_points(place.config)) {
    Json::Value& entry = alarms.append(Json::Value());
    entry["id"] = point.id;
    entry["name"] = point.name;
    if (!point.label.empty()) entry["label"] = point.label;
    if (!point.group.empty()) entry["group"] = point.group;
  }
  // Both lists have one shape and differ in the first member's name: {"key", "label"} here,
  // {"text", "label"} below.
  document["members"] = WordsList(type.member_words(), "key");
  document["texts"] = WordsList(type.text_words(), "text");
  return document;
}

}  // namespace smd::web
