// What a reload of the site file changes in the running site, found by
// comparing the site that runs with the one just read: buses by name, units
// by data id. Pure data, so every case is tested without a bus.
//
// A bus's link (its kind, line, character format, peer, simulated units) is
// its identity: a bus whose link changed is stopped and opened anew, units
// and all. Its answer time-out alone changes on the running link. A unit
// whose settings changed in any way (address, interval, configuration,
// plug-in, trends, name, limits) leaves and joins again: its device is made anew
// for what the file now says. The units and buses left as they were keep
// polling.
//
// Some members belong to the whole run (the events file, the history and
// its days kept, where the plug-in's lines go, the site's name):
// they are said to wait for the next start and are left as they run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/config/site_model.h"

namespace smd {

struct BusChange {
  enum class Kind {
    kKept,      // the same link: only what is listed below changes
    kAdded,     // opened and polled
    kRemoved,   // stopped, its units gone
    kReplaced,  // its link changed: stopped and opened anew
  };
  std::string name;
  Kind kind = Kind::kKept;
  bool timeout_changed = false;  // kKept: the new one is the bus's timeout_ms
  // kKept: by data id, in the file's order.
  std::vector<std::uint32_t> units_added;
  std::vector<std::uint32_t> units_removed;
  std::vector<std::uint32_t> units_changed;  // leave and join again
};

struct SiteChanges {
  std::vector<BusChange> buses;  // only those with a change
  // The members that wait for the next start, by their names in the file.
  std::vector<std::string> at_next_start;
  bool http_changed = false;  // listener or token file named
  bool mqtt_changed = false;  // any MQTT setting
  // Any Modbus server setting, or a unit's identifier on it.
  bool modbus_server_changed = false;

  // Units or buses come or go, or a unit changed: what clients see of the
  // site changes shape.
  bool units_changed() const;
  bool any() const;
};

// The bus of `site` by name, the unit of `bus` by data id; null when none.
const SiteBus* FindSiteBus(const Site& site, const std::string& name);
const SiteUnit* FindSiteUnit(const SiteBus& bus, std::uint32_t data_id);

SiteChanges CompareSites(const Site& running, const Site& next);

// One line per change, for the console: "bus usb: unit 12 added", ...
std::vector<std::string> DescribeChanges(const SiteChanges& changes, const Site& running,
                                         const Site& next);

// `next` with the members that wait for the next start taken from
// `running`: the site that runs once the changes are applied.
Site AppliedSite(const Site& running, const Site& next);

}  // namespace smd
