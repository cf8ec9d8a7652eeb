// What the site's MQTT client is told: its broker, its names and its
// secrets' files, and how often it publishes (docs/mqtt.md).
#pragma once

#include <string>

#include "host/input/roles.h"

namespace smd {

struct MqttSettings {
  std::string host;  // the broker
  int port = 0;
  std::string client_id;      // default: "smdhost-" and the site's name
  std::string username;       // "": none
  std::string password_file;  // resolved path; "": no password
  std::string ca_file;        // resolved path; "": no TLS
  std::string base_topic;     // default: "smd/" and the site's name
  double state_period = 10;   // seconds between a unit's periodic states
  bool commands = false;      // BASE/ID/command is taken
  // Messages carry no one's identity: the broker's ACL decides who may
  // publish commands, and this role what those commands may do.
  Role command_role = Role::kOperator;
};

}  // namespace smd
