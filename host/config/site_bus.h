// One entry of a site file's "buses": its link, its line settings and its
// units (see site_file.h for the whole file).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/config/site_model.h"
#include "host/input/json_members.h"

namespace smd {

// What a bus's names are resolved against and what its units default to.
struct BusDefaults {
  std::string site_folder;
  std::string program_folder;
  std::string plugin;                         // the plug-in of units that name none
  double interval = kDefaultIntervalSeconds;  // the site's "interval"
  // --interval: every unit's, over the site's and its own.
  std::optional<double> interval_override;
  std::vector<std::string> trends;  // the site's "trends"
  double trend_period = 60;         // the site's "trendPeriod"
};

// Reads `value` (found at `where`, the bus numbered `index` from 0) into
// `bus`, noting each fault. Data ids and bus names are left for the site to
// compare across buses.
void ReadBus(const Json::Value& value, const std::string& where, std::size_t index,
             const BusDefaults& defaults, SiteBus& bus, FaultLines& faults);

}  // namespace smd
