// Where a site publishes and listens, under its base topic
// (docs/mqtt.md), and Home Assistant's discovery topics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace smd::mqtt {

inline constexpr char kOnline[] = "online";
inline constexpr char kOffline[] = "offline";
inline constexpr char kAlarmOn[] = "ON";
inline constexpr char kAlarmOff[] = "OFF";
inline constexpr char kDiscoveryPrefix[] = "homeassistant";

// BASE/status: "online", retained; the broker's last will sets "offline".
std::string StatusTopic(const std::string& base);
// BASE/ID/state: the unit's state document, retained.
std::string StateTopic(const std::string& base, std::uint32_t data_id);
// BASE/ID/alarm/ALARM: "ON" or "OFF", retained.
std::string AlarmTopic(const std::string& base, std::uint32_t data_id, const std::string& alarm_id);
// BASE/ID/command, and where its outcome goes: BASE/ID/command/result.
std::string CommandTopic(const std::string& base, std::uint32_t data_id);
std::string ResultTopic(const std::string& base, std::uint32_t data_id);
// BASE/ID/ack: an acknowledgement of one of the unit's active alarms, and
// where its outcome goes: BASE/ID/ack/result.
std::string AcknowledgementTopic(const std::string& base, std::uint32_t data_id);
std::string AcknowledgementResultTopic(const std::string& base, std::uint32_t data_id);
// homeassistant/COMPONENT/NODE/OBJECT/config
std::string DiscoveryTopic(const std::string& component, const std::string& node,
                           const std::string& object);

// A name as one topic level: what MQTT gives a meaning ('/', '+', '#') or
// would not carry (control characters) made '_'.
std::string TopicLevel(const std::string& name);
// A name as Home Assistant takes a node or object id: ASCII letters,
// digits, '_' and '-'; anything else made '_'.
std::string DiscoveryId(const std::string& name);
// The entity id Home Assistant is asked to give an entity first
// ("default_entity_id"): "COMPONENT.NAME", NAME in lower case ASCII
// letters, digits and single '_' between them, as an entity id must be.
std::string DefaultEntityId(const std::string& component, const std::string& name);

}  // namespace smd::mqtt
