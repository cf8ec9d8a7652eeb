// The site file: several buses (serial RTU, Modbus TCP or a simulated unit
// in this process), each with several units, read strictly. Every fault in
// the file is reported, one line each, "where: what", where being the path
// to the value ("buses[1].units[0].slave: 300 is outside 1..247"), so that a
// person fixes them all at once.
//
// Relative names (history, events, plug-ins, configuration files) are taken
// from the site file's folder. A plug-in named without a folder is looked
// for beside the site file, then beside smdhost, then in the packages'
// plug-in folder. Nothing here opens or creates the history or events file.
#pragma once

#include <optional>
#include <string>

#include "host/config/site_model.h"
#include "host/input/json_members.h"
#include "host/unit_types/unit_type.h"
#include "sdk/json.h"

namespace smd {

// What the site file's names are resolved against besides its own folder.
struct SiteLocations {
  std::string program_folder;  // smdhost's folder: plug-ins named bare are looked for here second
  std::string package_plugin_folder;  // where the plug-in packages install: looked in third
  std::string default_plugin = DefaultUnitType().plugin_file();  // for units that name none
};

// What the command line puts in place of the site file's own values, as
// the site is read.
struct SiteOverrides {
  std::optional<double> interval;  // --interval: every unit's, over the site's and its own
};

// Reads the file at `path` as one strict JSON object (as --config is read)
// and checks it. False with one line per fault in `errors`, none of which
// names the file itself.
bool LoadSite(const std::string& path, const SiteLocations& where, Site& site, FaultLines& errors,
              const SiteOverrides& overrides = {});

// The checks of LoadSite on a site already parsed: `folder` is the site
// file's folder, `default_name` the site's name when "name" is not given.
// False with one line per fault in `errors`.
bool ParseSite(const Json::Value& root, const std::string& folder, const std::string& default_name,
               const SiteLocations& where, Site& site, FaultLines& errors,
               const SiteOverrides& overrides = {});

// Loads each plug-in the site's units name, each path once, and notes one
// that does not load at the first unit naming it. False when any fails.
bool CheckPlugins(const Site& site, FaultLines& errors);

}  // namespace smd
