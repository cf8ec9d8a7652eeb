// CheckPlugins (site_file.h): loading every plug-in a site names before any
// bus starts, so that a wrong path stops the start, not one unit later on.
#include <map>

#include "host/config/site_file.h"
#include "host/runtime/plugin_library.h"

namespace smd {

namespace {

struct PluginUse {
  std::string first_unit;  // where the plug-in is first named
  std::size_t more_units = 0;
};

std::string UnitPath(std::size_t bus, std::size_t unit) {
  return ElementPath(ElementPath("buses", bus) + ".units", unit);
}

}  // namespace

bool CheckPlugins(const Site& site, FaultLines& errors) {
  std::map<std::string, PluginUse> uses;  // by path, in the order of first use below
  std::vector<std::string> order;
  for (std::size_t b = 0; b < site.buses.size(); ++b) {
    for (std::size_t u = 0; u < site.buses[b].units.size(); ++u) {
      const auto [use, added] =
          uses.emplace(site.buses[b].units[u].plugin, PluginUse{UnitPath(b, u)});
      if (added) {
        order.push_back(use->first);
      } else {
        ++use->second.more_units;
      }
    }
  }
  bool all_load = true;
  for (const std::string& path : order) {
    std::string why;
    if (PluginLibrary::Load(path, why) == nullptr) {
      const PluginUse& use = uses.at(path);
      std::string what = "cannot load the plug-in: " + why;
      if (use.more_units > 0) {
        what += " (also named by " + std::to_string(use.more_units) +
                (use.more_units == 1 ? " more unit)" : " more units)");
      }
      AddFault(errors, MemberPath(use.first_unit, "plugin"), what);
      all_load = false;
    }
  }
  return all_load;
}

}  // namespace smd
