/*
 * Turns a NotifyMessage into its outward forms and into the form kept on disk. WebhookBody and the
 * two mail functions write for receivers, and UnitCalled and AlarmWordsText supply the wording of
 * the mails. MessageJson and MessageFromJson are a pair for the queue's files, and the rules
 * borrow them to store an alarm in their state. The disk form and the webhook body use different
 * key names, so a change to one does not carry over to the other.
 */
#include "host/notify/notify_message.h"

namespace smd {

namespace {

std::string OneLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// AlarmFromJson reads the same keys. Renaming one here alone would make it come back empty from
// files already queued, and without dataId the message is rejected.
Json::Value AlarmJson(const AlarmFacts& alarm) {
  Json::Value value(Json::objectValue);
  value["dataId"] = alarm.data_id;
  value["unitName"] = alarm.unit_name;
  value["bus"] = alarm.bus;
  value["point"] = alarm.point;
  value["own"] = alarm.own;
  value["label"] = alarm.label;
  value["group"] = alarm.group;
  value["since"] = alarm.since;
  value["communication"] = alarm.communication;
  return value;
}

bool AlarmFromJson(const Json::Value& value, AlarmFacts& alarm) {
  // The data id is the one member that must be there: isUInt turns down a missing, negative or too
  // large number. For the others a missing key reads as an empty string or false.
  if (!value.isObject() || !value["dataId"].isUInt()) return false;
  alarm.data_id = value["dataId"].asUInt();
  alarm.unit_name = value["unitName"].asString();
  alarm.bus = value["bus"].asString();
  alarm.point = value["point"].asString();
  alarm.own = value["own"].asString();
  alarm.label = value["label"].asString();
  alarm.group = value["group"].asString();
  alarm.since = value["since"].asString();
  alarm.communication = value["communication"].asBool();
  return true;
}

}  // namespace

// MessageFromJson accepts exactly these two words, so they are part of the disk format too.
const char* EventName(NotifyMessage::Event event) {
  return event == NotifyMessage::Event::kRaised ? "raised" : "cleared";
}

std::string UnitCalled(const AlarmFacts& alarm) {
  // A unit without a name and with data id 7 is called "unit 7".
  return alarm.unit_name.empty() ? "unit " + std::to_string(alarm.data_id) : alarm.unit_name;
}

std::string AlarmWordsText(const AlarmFacts& alarm) {
  // Equal words are printed once, as with "Communication lost". With both empty the result is
  // empty.
  if (alarm.label.empty() || alarm.label == alarm.own) return alarm.own;
  if (alarm.own.empty()) return alarm.label;
  return alarm.label + " (" + alarm.own + ")";
}

std::string WebhookBody(const std::string& site, const NotifyMessage& message) {
  Json::Value body(Json::objectValue);
  body["site"] = site;
  body["event"] = EventName(message.event);
  body["level"] = message.level;
  body["repeat"] = message.repeat;
  Json::Value unit(Json::objectValue);
  unit["id"] = message.alarm.data_id;
  // The name goes out as it is, even when empty; the receiver has the id beside it, whereas mails
  // use UnitCalled.
  unit["name"] = message.alarm.unit_name;
  unit["bus"] = message.alarm.bus;
  body["unit"] = unit;
  Json::Value alarm(Json::objectValue);
  alarm["id"] = message.alarm.point;
  alarm["label"] = message.alarm.label;
  alarm["own"] = message.alarm.own;
  alarm["group"] = message.alarm.group;
  alarm["communication"] = message.alarm.communication;
  alarm["since"] = message.alarm.since;
  body["alarm"] = alarm;
  body["time"] = message.time;
  body["key"] = message.key;
  return OneLine(body);
}

std::string MailSubject(const NotifyMessage& message) {
  const bool raised = message.event == NotifyMessage::Event::kRaised;
  return UnitCalled(message.alarm) + ": " + AlarmWordsText(message.alarm) + " " +
         (raised ? "raised at " + message.alarm.since : "cleared at " + message.time) +
         (message.repeat ? " (still active)" : "");
}

std::string MailText(const std::string& site, const NotifyMessage& message) {
  const AlarmFacts& alarm = message.alarm;
  // Lines end in CR LF, as mail requires.
  std::string text = MailSubject(message) + "\r\n\r\n";
  text += "Site: " + site + "\r\n";
  text += "Unit: " + UnitCalled(alarm) + " (data id " + std::to_string(alarm.data_id) + ", bus " +
          alarm.bus + ")\r\n";
  text += "Alarm: " + AlarmWordsText(alarm) + " [" + alarm.point + "]\r\n";
  if (!alarm.group.empty()) text += "Group: " + alarm.group + "\r\n";
  text += "Raised: " + alarm.since + "\r\n";
  if (message.event == NotifyMessage::Event::kCleared) text += "Cleared: " + message.time + "\r\n";
  text += "Level: " + std::to_string(message.level) + "\r\n";
  text += "Message key: " + message.key + "\r\n";
  return text;
}

Json::Value MessageJson(const NotifyMessage& message) {
  Json::Value value(Json::objectValue);
  value["channel"] = message.channel;
  value["event"] = EventName(message.event);
  value["level"] = message.level;
  value["repeat"] = message.repeat;
  value["alarm"] = AlarmJson(message.alarm);
  value["time"] = message.time;
  value["key"] = message.key;
  return value;
}

bool MessageFromJson(const Json::Value& value, NotifyMessage& message) {
  // isObject comes first because looking up a key in a JSON array or number is an error in
  // jsoncpp.
  if (!value.isObject() || !value["channel"].isString() || !value["key"].isString() ||
      !value["level"].isInt()) {
    return false;
  }
  const std::string event = value["event"].asString();
  // Any other word is rejected here; the choice below would otherwise take it for a clear.
  if (event != "raised" && event != "cleared") return false;
  message.channel = value["channel"].asString();
  message.event =
      event == "raised" ? NotifyMessage::Event::kRaised : NotifyMessage::Event::kCleared;
  message.level = value["level"].asInt();
  message.repeat = value["repeat"].asBool();
  message.time = value["time"].asString();
  message.key = value["key"].asString();
  // The alarm is read last, so on false the other fields may already be filled: callers must not
  // use the message then.
  return AlarmFromJson(value["alarm"], message.alarm);
}

}  // namespace smd
