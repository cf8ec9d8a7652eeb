// The site file's "snmp" member, read strictly as the rest of the file:
// {"agentx": "/path/of/socket" | "tcp:HOST:PORT", "traps": bool}.
#pragma once

#include <string>

#include "host/config/site_model.h"
#include "host/input/json_members.h"
#include "sdk/json.h"

namespace smd {

// Why `address` names no master agent the subagent can reach; "" when it
// names one.
std::string AgentxAddressFault(const std::string& address);

// Reads `value` (the member "snmp") into `site.snmp`.
void ReadSnmp(const Json::Value& value, Site& site, FaultLines& faults);

}  // namespace smd
