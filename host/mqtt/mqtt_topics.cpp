/*
 * Builds the MQTT topic strings and the names placed inside them. The unit topics all grow from
 * one prefix, the base and the numeric data id, and each result topic extends the topic of the
 * request it answers. Three cleaning functions cover different alphabets: a topic level, a
 * discovery id and an entity id.
 */
#include "mqtt_topics.h"

namespace smd::mqtt {

namespace {

std::string UnitTopic(const std::string& base, std::uint32_t data_id) {
  return base + "/" + std::to_string(data_id);
}

bool DiscoveryChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string StatusTopic(const std::string& base) { return base + "/status"; }

std::string StateTopic(const std::string& base, std::uint32_t data_id) {
  return UnitTopic(base, data_id) + "/state";
}

std::string AlarmTopic(const std::string& base, std::uint32_t data_id,
                       const std::string& alarm_id) {
  return UnitTopic(base, data_id) + "/alarm/" + TopicLevel(alarm_id);
}

std::string CommandTopic(const std::string& base, std::uint32_t data_id) {
  return UnitTopic(base, data_id) + "/command";
}

std::string ResultTopic(const std::string& base, std::uint32_t data_id) {
  return CommandTopic(base, data_id) + "/result";
}

std::string AcknowledgementTopic(const std::string& base, std::uint32_t data_id) {
  return UnitTopic(base, data_id) + "/ack";
}

std::string AcknowledgementResultTopic(const std::string& base, std::uint32_t data_id) {
  return AcknowledgementTopic(base, data_id) + "/result";
}

std::string DiscoveryTopic(const std::string& component, const std::string& node,
                           const std::string& object) {
  return std::string(kDiscoveryPrefix) + "/" + component + "/" + node + "/" + object + "/config";
}

// Bytes of a UTF-8 name pass unchanged. Without the cast to unsigned they would be negative where
// char is signed, and so be replaced as control characters. An empty name becomes "_", so the
// level is never empty.
std::string TopicLevel(const std::string& name) {
  std::string level = name;
  for (char& c : level) {
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return level.empty() ? "_" : level;
}

// Works byte by byte, so a two-byte UTF-8 character becomes "__", and different names of equal
// length can end up with the same id.
std::string DiscoveryId(const std::string& name) {
  std::string id = name;
  for (char& c : id) {
    if (!DiscoveryChar(c)) c = '_';
  }
  return id.empty() ? "_" : id;
}

// "Site-1__Run" with component "sensor" gives "sensor.site_1_run": a separator is added only after
// a letter or digit, so none leads and none doubles.
std::string DefaultEntityId(const std::string& component, const std::string& name) {
  std::string slug;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (letter) {
      slug += c;
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (!slug.empty() && slug.back() != '_') {
      slug += '_';
    }
  }
  // At most one '_' can stand at the end, so one pop is enough.
  if (!slug.empty() && slug.back() == '_') slug.pop_back();
  return component + "." + (slug.empty() ? "unit" : slug);
}

}  // namespace smd::mqtt
