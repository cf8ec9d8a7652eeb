// One entry of a site file's "buses": its link, its line settings and its
// units (see site_file.h for the whole file).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/config/site_limits.h"
#include "host/config/site_model.h"
#include "host/config/site_paths.h"
#include "host/input/json_members.h"

namespace smd {

// What a bus's names are resolved against and what its units default to.
struct BusDefaults {
  PluginFolders folders;  // folders.site: the site file's, which names are taken from
  // The plug-in of units that name none: resolved when the site or the bus
  // names it, else the built-in default's bare name. "" when the site's or
  // the bus's own is not good (noted there, not again at each unit).
  std::string plugin;
  double interval = kDefaultIntervalSeconds;  // the site's "interval"
  // --interval: every unit's, over the site's and its own.
  std::optional<double> interval_override;
  std::vector<std::string> trends;  // the site's "trends"
  double trend_period = 60;         // the site's "trendPeriod"
  // The site's "limits", read for the type of the site's plug-in; units of
  // another type start from their type's own.
  const UnitType* limits_type = nullptr;
  SetPointLimits limits;
};

// The unit type of a plug-in given by path or file name; null when none.
const UnitType* TypeOfPluginPath(const std::string& plugin);

// The "plugin" the site or a bus gives its units (a unit's own wins),
// resolved into `defaults.plugin`; a fault is noted where it is written.
void ReadDefaultPlugin(MemberReader& reader, BusDefaults& defaults);

// Reads `value` (found at `where`, the bus numbered `index` from 0) into
// `bus`, noting each fault. Data ids and bus names are left for the site to
// compare across buses.
void ReadBus(const Json::Value& value, const std::string& where, std::size_t index,
             const BusDefaults& defaults, SiteBus& bus, FaultLines& faults);

}  // namespace smd
