// The site file's "snmp" member: where the host's AgentX subagent finds
// its master agent, and whether it sends notifications.
#pragma once

#include <string>

namespace smd {

// Where a master agent listens unless told otherwise.
inline constexpr char kDefaultAgentx[] = "/var/agentx/master";

struct SnmpSettings {
  // A Unix socket's path, or "tcp:HOST:PORT".
  std::string agentx = kDefaultAgentx;
  bool traps = true;

  bool operator==(const SnmpSettings& o) const { return agentx == o.agentx && traps == o.traps; }
  bool operator!=(const SnmpSettings& o) const { return !(*this == o); }
};

}  // namespace smd
