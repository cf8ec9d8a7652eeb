/*
 * Finds what differs between the running site and one newly read, then puts it into words and
 * works out the site that results. CompareSites pairs buses by name and units by data id through
 * the two Find functions, and the Same helpers decide whether a pair is equal. DescribeChanges
 * looks names and time-outs up again in both sites, so it needs the same two sites the changes
 * were made from. AppliedSite keeps the running values of the members AtNextStart compares, so
 * those two functions must name the same members.
 */
#include "host/config/site_changes.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace smd {

namespace {

bool SameFaults(const sim::FaultOptions& a, const sim::FaultOptions& b) {
  return std::tie(a.no_answer, a.bad_crc, a.exception, a.wrong_echo, a.delay_ms, a.line_rate,
                  a.seed) == std::tie(b.no_answer, b.bad_crc, b.exception, b.wrong_echo, b.delay_ms,
                                      b.line_rate, b.seed);
}

// Compared position by position, so the same slaves listed in another order count as a different
// link and the bus is replaced. Lists of unequal length differ.
bool SameSimulated(const std::vector<SimulatedSlaveSettings>& a,
                   const std::vector<SimulatedSlaveSettings>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.slave == y.slave && x.alarms == y.alarms && SameFaults(x.faults, y.faults);
  });
}

// Decides between kKept and kReplaced. The time-out and the units are left out on purpose, since
// CompareSites handles them on the running link; adding either here would reopen the bus for it.
bool SameLink(const SiteBus& a, const SiteBus& b) {
  return a.kind == b.kind && a.serial.device == b.serial.device &&
         a.serial.format == b.serial.format && a.tcp_host == b.tcp_host &&
         a.tcp_port == b.tcp_port && a.line_rate == b.line_rate && a.seed == b.seed &&
         SameSimulated(a.simulated, b.simulated);
}

bool SameLimits(const SetPointLimits& a, const SetPointLimits& b) {
  // Both maps iterate in key order, so the order in which the file lists set points does not
  // matter.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.min == y.second.min && x.second.max == y.second.max;
  });
}

// The server identifier counts as a setting. When units take theirs from their position, removing
// the first of three moves the others from 2 and 3 to 1 and 2, so both are reported as changed
// although their own entries in the file are untouched.
bool SameUnit(const SiteUnit& a, const SiteUnit& b) {
  return std::tie(a.data_id, a.slave, a.name, a.location, a.plugin, a.interval, a.lost_after,
                  a.trends, a.trend_period) == std::tie(b.data_id, b.slave, b.name, b.location,
                                                        b.plugin, b.interval, b.lost_after,
                                                        b.trends, b.trend_period) &&
         a.config == b.config && SameLimits(a.limits, b.limits) && a.server_id == b.server_id;
}

bool SameMqtt(const std::optional<MqttSettings>& a, const std::optional<MqttSettings>& b) {
  // Two absent clients are equal, one absent and one present are not. Past this line both hold a
  // value and can be dereferenced.
  if (!a || !b) return !a && !b;
  return std::tie(a->host, a->port, a->client_id, a->username, a->password_file, a->ca_file,
                  a->base_topic, a->state_period, a->commands, a->command_role) ==
         std::tie(b->host, b->port, b->client_id, b->username, b->password_file, b->ca_file,
                  b->base_topic, b->state_period, b->commands, b->command_role);
}

// The units of a bus whose link stays.
void CompareUnits(const SiteBus& running, const SiteBus& next, BusChange& change) {
  // Works within one bus: a unit moved to another bus is removed here and added there. Reordering
  // units is no change in itself, as they are found by data id.
  for (const SiteUnit& unit : running.units) {
    const SiteUnit* now = FindSiteUnit(next, unit.data_id);
    if (now == nullptr) {
      change.units_removed.push_back(unit.data_id);
    } else if (!SameUnit(unit, *now)) {
      change.units_changed.push_back(unit.data_id);
    }
  }
  for (const SiteUnit& unit : next.units) {
    if (FindSiteUnit(running, unit.data_id) == nullptr) change.units_added.push_back(unit.data_id);
  }
}

// A kept bus with nothing listed is no change. CompareSites drops it, which lets any() take a
// non-empty bus list as proof of a change.
bool Changed(const BusChange& change) {
  return change.kind != BusChange::Kind::kKept || change.timeout_changed ||
         !change.units_added.empty() || !change.units_removed.empty() ||
         !change.units_changed.empty();
}

std::vector<std::string> AtNextStart(const Site& running, const Site& next) {
  std::vector<std::string> members;
  if (running.name != next.name) members.push_back("name");
  if (running.history != next.history) members.push_back("history");
  if (running.keep_days != next.keep_days) members.push_back("keepDays");
  if (running.audit_keep_days != next.audit_keep_days) members.push_back("auditKeepDays");
  // The three fields come from the one member "events", so a change in any of them, or in several
  // at once, adds that name once.
  if (running.events != next.events || running.events_detail != next.events_detail ||
      running.events_limits.max_bytes != next.events_limits.max_bytes ||
      running.events_limits.keep != next.events_limits.keep) {
    members.push_back("events");
  }
  const PluginOutput& a = running.plugin_output;
  const PluginOutput& b = next.plugin_output;
  if (a.kind != b.kind || a.path != b.path || a.limits.max_bytes != b.limits.max_bytes ||
      a.limits.keep != b.limits.keep) {
    members.push_back("pluginOutput");
  }
  return members;
}

}  // namespace

// Returns the first match as a pointer into the site's own vector, so it is good only while the
// site lives and its buses are not altered. Null is how the comparison learns that a bus was added
// or removed.
const SiteBus* FindSiteBus(const Site& site, const std::string& name) {
  for (const SiteBus& bus : site.buses) {
    if (bus.name == name) return &bus;
  }
  return nullptr;
}

const SiteUnit* FindSiteUnit(const SiteBus& bus, std::uint32_t data_id) {
  for (const SiteUnit& unit : bus.units) {
    if (unit.data_id == data_id) return &unit;
  }
  return nullptr;
}

namespace {

// Each unit's Modbus unit identifier, by data id.
std::map<std::uint32_t, int> ServerIds(const Site& site) {
  std::map<std::uint32_t, int> ids;
  for (const SiteBus& bus : site.buses) {
    for (const SiteUnit& unit : bus.units) ids[unit.data_id] = unit.server_id;
  }
  return ids;
}

}  // namespace

bool SiteChanges::units_changed() const {
  for (const BusChange& bus : buses) {
    // A changed time-out alone does not count, because it leaves the set of units and their
    // settings as they were.
    if (bus.kind != BusChange::Kind::kKept || !bus.units_added.empty() ||
        !bus.units_removed.empty() || !bus.units_changed.empty()) {
      return true;
    }
  }
  return false;
}

bool SiteChanges::any() const {
  return !buses.empty() || !at_next_start.empty() || http_changed || mqtt_changed ||
         modbus_server_changed;
}

SiteChanges CompareSites(const Site& running, const Site& next) {
  SiteChanges changes;
  for (const SiteBus& bus : running.buses) {
    BusChange change;
    change.name = bus.name;
    const SiteBus* now = FindSiteBus(next, bus.name);
    // For a removed or replaced bus the unit lists stay empty and the time-out is not compared:
    // the kind alone says that the whole bus goes or is opened anew.
    if (now == nullptr) {
      change.kind = BusChange::Kind::kRemoved;
    } else if (!SameLink(bus, *now)) {
      change.kind = BusChange::Kind::kReplaced;
    } else {
      change.timeout_changed = bus.timeout_ms != now->timeout_ms;
      CompareUnits(bus, *now, change);
    }
    if (Changed(change)) changes.buses.push_back(std::move(change));
  }
  // Added buses follow those of the running site, in the new file's order.
  for (const SiteBus& bus : next.buses) {
    if (FindSiteBus(running, bus.name) == nullptr) {
      // The values are given by position, in the order of BusChange's fields, so a field put in
      // between there must be put in here too.
      changes.buses.push_back({bus.name, BusChange::Kind::kAdded, false, {}, {}, {}});
    }
  }
  changes.at_next_start = AtNextStart(running, next);
  changes.http_changed = running.http_listen != next.http_listen ||
                         running.token_file != next.token_file ||
                         running.tokens_file != next.tokens_file;
  changes.mqtt_changed = !SameMqtt(running.mqtt, next.mqtt);
  // The identifiers are compared over the whole site by data id. A unit moved to another bus with
  // its identifier kept leaves the maps equal; a unit that comes or goes does not.
  changes.modbus_server_changed =
      running.modbus_server != next.modbus_server || ServerIds(running) != ServerIds(next);
  return changes;
}

namespace {

std::string UnitWords(const SiteBus* bus, std::uint32_t data_id) {
  std::string words = "unit " + std::to_string(data_id);
  // Without a bus, or with a unit that is not found or has no name, the text is just the number,
  // as in: unit 12.
  const SiteUnit* unit = bus ? FindSiteUnit(*bus, data_id) : nullptr;
  if (unit && !unit->name.empty()) words += " \"" + unit->name + "\"";
  return words;
}

void DescribeBus(const BusChange& bus, const Site& running, const Site& next,
                 std::vector<std::string>& lines) {
  const std::string label = "bus " + bus.name + ": ";
  // One of these is null for an added or removed bus, and those cases return before either is
  // used. A kept bus was found in both sites, so the time-out line below can dereference both.
  const SiteBus* was = FindSiteBus(running, bus.name);
  const SiteBus* now = FindSiteBus(next, bus.name);
  switch (bus.kind) {
    case BusChange::Kind::kAdded:
      lines.push_back(label + "added; polling starts");
      return;
    case BusChange::Kind::kRemoved:
      lines.push_back(label + "removed; its units are no longer polled");
      return;
    case BusChange::Kind::kReplaced:
      lines.push_back(label + "link changed; reopened and its units polled anew");
      return;
    case BusChange::Kind::kKept:
      break;
  }
  if (bus.timeout_changed) {
    lines.push_back(label + "answer time-out now " + std::to_string(now->timeout_ms) + " ms (was " +
                    std::to_string(was->timeout_ms) + " ms)");
  }
  // A removed unit exists only in the running site, so its name is taken from there. Changed and
  // added units are named from the new site, so a renamed unit shows its new name.
  for (std::uint32_t id : bus.units_removed) {
    lines.push_back(label + UnitWords(was, id) + " removed; its alarms cleared");
  }
  for (std::uint32_t id : bus.units_changed) {
    lines.push_back(label + UnitWords(now, id) + " changed; polled anew");
  }
  for (std::uint32_t id : bus.units_added) lines.push_back(label + UnitWords(now, id) + " added");
}

}  // namespace

std::vector<std::string> DescribeChanges(const SiteChanges& changes, const Site& running,
                                         const Site& next) {
  std::vector<std::string> lines;
  for (const BusChange& bus : changes.buses) DescribeBus(bus, running, next, lines);
  for (const std::string& member : changes.at_next_start) {
    lines.push_back("\"" + member + "\" changed; it takes effect at the next start");
  }
  return lines;
}

// Starts from the new site and puts back what cannot change during the run. With 30 keepDays
// running and 60 in the file, the result still says 30, so comparing it with that file again
// reports "keepDays" once more instead of losing the pending change.
Site AppliedSite(const Site& running, const Site& next) {
  Site applied = next;
  applied.name = running.name;
  applied.history = running.history;
  applied.keep_days = running.keep_days;
  applied.audit_keep_days = running.audit_keep_days;
  applied.events = running.events;
  applied.events_detail = running.events_detail;
  applied.events_limits = running.events_limits;
  applied.plugin_output = running.plugin_output;
  return applied;
}

}  // namespace smd
