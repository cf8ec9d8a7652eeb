/*
 * Turns one JSON object into the site's SNMP settings, noting faults in a list instead of
 * stopping. AgentxAddressFault judges a socket path by its first character alone and leaves the
 * "tcp:" form to ParseHostPort.
 */
#include "host/config/site_snmp.h"

#include "modbus/host_port.h"

namespace smd {

std::string AgentxAddressFault(const std::string& address) {
  // Matches only at the very start: "tcp:host:705" passes "host:705" on. The parsed host and port
  // are dropped; only the verdict counts.
  if (address.rfind("tcp:", 0) == 0) {
    std::string host;
    int port = 0;
    std::string why;
    return ParseHostPort(address.substr(4), host, port, why) ? "" : why;
  }
  if (!address.empty() && address.front() == '/') return "";
  return "expected a socket's absolute path such as \"/var/agentx/master\" or "
         "\"tcp:HOST:PORT\", got \"" +
         address + "\"";
}

void ReadSnmp(const Json::Value& value, Site& site, FaultLines& faults) {
  MemberReader reader(value, "snmp", faults);
  SnmpSettings settings;
  if (reader.Text("agentx", settings.agentx)) {
    const std::string why = AgentxAddressFault(settings.agentx);
    if (!why.empty()) AddFault(faults, reader.PathOf("agentx"), why);
  }
  reader.Flag("traps", settings.traps);
  reader.Finish();
  // Stored even after a fault was noted, so the fault list tells whether the settings are good.
  site.snmp = std::move(settings);
}

}  // namespace smd
