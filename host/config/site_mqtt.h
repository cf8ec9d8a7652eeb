// The site file's "mqtt" member, read strictly as the rest of the file:
// {"broker": "HOST:PORT", "clientId", "username", "passwordFile", "caFile",
// "baseTopic", "statePeriod", "commands", "commandRole"}.
#pragma once

#include <string>

#include "host/config/site_model.h"
#include "host/input/json_members.h"
#include "sdk/json.h"

namespace smd {

inline constexpr double kMinStatePeriod = 1;
inline constexpr double kMaxStatePeriod = 3600;

// What a site publishes under when its file names no base topic or client
// id: its name, with what MQTT gives a meaning in a topic ('/', '+', '#')
// or would not carry (control characters) made '_'.
MqttSettings DefaultMqtt(const std::string& site_name);

// A base topic publishes under: not empty, no wildcard ('+', '#'), no empty
// level, not a broker's own ("$..."); false with `why`.
bool CheckBaseTopic(const std::string& topic, std::string& why);

// Reads `value` (the member "mqtt") into `site.mqtt`, every fault with its
// path. Names of files are taken from the site file's `folder`.
void ReadMqtt(const Json::Value& value, const std::string& folder, Site& site, FaultLines& faults);

}  // namespace smd
