/*
 * Turns a parsed site into lines of text and tests the paths of its two output files. DescribeSite
 * goes from the site's totals through each bus and its units to the sinks and the listeners, and
 * leaves the wording of links, units, MQTT and notifications to the helpers above it.
 * CheckSinkFiles stands apart and adds to the caller's list of faults. Nothing is kept between
 * calls.
 */
#include "host/app/site_check.h"

#include <sstream>

#include "host/config/unit_name.h"
#include "host/system/sink_paths.h"
#include "modbus/character_format.h"
#include "modbus/host_port.h"

namespace smd {

namespace {

// An empty `many` means `one` with an "s": 2 and "unit" give "2 units", while "bus" needs "buses"
// passed in. Zero takes the plural too.
std::string Plural(std::size_t count, const std::string& one, const std::string& many = "") {
  return std::to_string(count) + " " + (count == 1 ? one : many.empty() ? one + "s" : many);
}

// Seconds as people write them: "5", "0.5".
std::string Seconds(double seconds) {
  // A stream drops trailing zeros, where std::to_string would make 0.5 into "0.500000".
  std::ostringstream text;
  text << seconds;
  return text.str() + " s";
}

// A simulated bus leaves the switch for the code below, which first has to gather its slave
// addresses: 1 and 2 read "slaves 1,2", and an empty list reads "none".
std::string LinkText(const SiteBus& bus) {
  switch (bus.kind) {
    case SiteBus::Kind::kSerial:
      return "serial RTU on " + bus.serial.device + " " + FormatText(bus.serial.format);
    case SiteBus::Kind::kTcp:
      return "Modbus TCP to " + HostPortText(bus.tcp_host, bus.tcp_port);
    case SiteBus::Kind::kSimulate:
      break;
  }
  std::string slaves;
  for (const SimulatedSlaveSettings& slave : bus.simulated) {
    slaves += (slaves.empty() ? "" : ",") + std::to_string(slave.slave);
  }
  return "simulated units in this process (slaves " + (slaves.empty() ? "none" : slaves) +
         ") on a pseudo-terminal " + FormatText(bus.serial.format);
}

// The two leading spaces set a unit under its bus's line. Name, location and trends are left out
// when empty, so the shortest line has only the data id, slave, plug-in and interval.
std::string UnitText(const SiteUnit& unit) {
  std::string text = "  unit " + std::to_string(unit.data_id);
  if (!unit.name.empty()) text += " " + QuotedWords(unit.name);
  if (!unit.location.empty()) text += " at " + QuotedWords(unit.location);
  text += ": slave " + std::to_string(unit.slave) + ", plug-in " + unit.plugin + ", every " +
          Seconds(unit.interval);
  if (!unit.trends.empty()) {
    text += ", " + Plural(unit.trends.size(), "trend") + " every " + Seconds(unit.trend_period);
  }
  return text;
}

// TLS is shown exactly when a CA file is set.
std::string MqttText(const MqttSettings& mqtt) {
  return "mqtt: to " + HostPortText(mqtt.host, mqtt.port) + (mqtt.ca_file.empty() ? "" : " (TLS)") +
         " under " + mqtt.base_topic + "/, client " + mqtt.client_id +
         (mqtt.commands ? ", commands taken" : ", no commands");
}

// Channels by name and kind only: a webhook's URL may itself be a secret.
std::string NotifyText(const NotifySettings& notify) {
  std::string channels;
  for (const NotifyChannel& channel : notify.channels) {
    channels += (channels.empty() ? "" : ", ") + ShownName(channel.name) +
                (channel.kind == NotifyChannel::Kind::kWebhook ? " (webhook)" : " (mail)");
  }
  return "notify: " + channels + "; " + Plural(notify.rules.size(), "rule") + ", queue in " +
         notify.queue_folder;
}

}  // namespace

// An empty path means that sink is not wanted and is passed over. Both paths are tried whatever
// the first gives, so one check can report two faults, added after those already in the list.
void CheckSinkFiles(const Site& site, FaultLines& faults) {
  std::string why;
  if (!site.events.empty() && !CouldWriteFile(site.events, why)) {
    faults.push_back("cannot open the events file " + site.events + ": " + why);
  }
  if (!site.history.empty() && !CouldWriteFile(site.history, why)) {
    faults.push_back("cannot open the history " + site.history + ": " + why);
  }
}

std::vector<std::string> DescribeSite(const Site& site, const std::string& http_listen,
                                      const std::optional<MqttSettings>& mqtt) {
  // Counted ahead of the loop that describes the buses, because the total belongs in the very
  // first line.
  std::size_t units = 0;
  for (const SiteBus& bus : site.buses) units += bus.units.size();
  std::vector<std::string> lines = {"site " + ShownName(site.name) + ": " +
                                    Plural(site.buses.size(), "bus", "buses") + ", " +
                                    Plural(units, "unit")};
  for (const SiteBus& bus : site.buses) {
    lines.push_back("bus " + ShownName(bus.name) + ": " + LinkText(bus) + ", time-out " +
                    std::to_string(bus.timeout_ms) + " ms");
    for (const SiteUnit& unit : bus.units) lines.push_back(UnitText(unit));
  }
  lines.push_back(site.history.empty()
                      ? "history: none"
                      : "history: " + site.history + " (records, alarms, trends; kept " +
                            Plural(static_cast<std::size_t>(site.keep_days), "day") + ")");
  lines.push_back(site.events.empty() ? "events: none (the console only)"
                                      : "events: " + site.events + " (JSON lines)");
  if (http_listen.empty()) {
    lines.push_back("http: none");
  } else {
    // The later assignment wins: with both files set, only the tokens file with its roles is
    // named, and the refusal stays only when neither is.
    std::string tokens = ", commands refused (no token file)";
    if (!site.token_file.empty()) tokens = ", commands with the token of " + site.token_file;
    if (!site.tokens_file.empty()) tokens = ", tokens and roles of " + site.tokens_file;
    lines.push_back("http: on " + http_listen + tokens);
  }
  lines.push_back(mqtt ? MqttText(*mqtt) : "mqtt: none");
  // Said only when there is one: descriptions of sites without stay as they were.
  if (const std::optional<ModbusServerSettings>& modbus = site.modbus_server) {
    // An empty list of ranges is spelled out as "nobody", so the line does not end in a bare "to".
    std::string allow;
    for (const std::string& range : modbus->allow_text)
      allow += (allow.empty() ? "" : ", ") + range;
    lines.push_back("modbus: on " + HostPortText(modbus->host, modbus->port) + ", to " +
                    (allow.empty() ? "nobody" : allow) +
                    (modbus->writes ? ", writes taken" : ", no writes"));
  }
  if (site.notify) lines.push_back(NotifyText(*site.notify));
  if (const std::optional<SnmpSettings>& snmp = site.snmp) {
    lines.push_back("snmp: AgentX subagent of " + snmp->agentx +
                    (snmp->traps ? ", notifications sent" : ", no notifications"));
  }
  return lines;
}

}  // namespace smd
