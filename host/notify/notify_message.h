// One message to one channel, as the rules decide it and the queue keeps
// it: what alarm, raised or cleared, at which level, and the key that is
// the same each time the same message is sent again.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/json.h"

namespace smd {

// What a message says of an alarm, read once when it is raised.
struct AlarmFacts {
  std::uint32_t data_id = 0;
  std::string unit_name;  // what people call the unit; "" = none
  std::string bus;
  std::string point;           // the alarm point's id
  std::string own;             // the unit's own words for it
  std::string label;           // in English; "" = the host knows none
  std::string group;           // "compressor" ...; "" = none known
  std::string since;           // local time of its raising
  bool communication = false;  // the unit stopped answering
};

struct NotifyMessage {
  enum class Event { kRaised, kCleared };

  std::string channel;
  Event event = Event::kRaised;
  int level = 1;        // 1 = the first level of its rule
  bool repeat = false;  // a raise told again, nobody having acknowledged it
  AlarmFacts alarm;
  std::string time;  // local time the message was made
  std::string key;   // the idempotency key
};

// "raised" or "cleared".
const char* EventName(NotifyMessage::Event event);

// What a person calls the unit: its name, or "unit ID".
std::string UnitCalled(const AlarmFacts& alarm);
// "Compressor 1 high pressure (压缩机1高压)", or the unit's words alone
// when the host has no English for them.
std::string AlarmWordsText(const AlarmFacts& alarm);

// The webhook's body (docs/notifications.md), one line of JSON.
std::string WebhookBody(const std::string& site, const NotifyMessage& message);
// An e-mail's subject and plain-text body.
std::string MailSubject(const NotifyMessage& message);
std::string MailText(const std::string& site, const NotifyMessage& message);

// As the queue keeps it, and back; false when `value` is no message.
Json::Value MessageJson(const NotifyMessage& message);
bool MessageFromJson(const Json::Value& value, NotifyMessage& message);

}  // namespace smd
