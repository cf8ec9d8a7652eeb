/*
 * Turns names from a site file into paths, and finds plug-ins by trying folders in a fixed order,
 * where the first that has the file wins.
 */
#include "host/config/site_paths.h"

#include <filesystem>

#include "host/input/json_members.h"

namespace smd {

std::string BesideSite(const std::string& folder, const std::string& name) {
  // An absolute name replaces the folder. Normalising works on the text alone: "/etc/smd" with
  // "../a.so" gives "/etc/a.so", without following links.
  return (std::filesystem::path(folder) / name).lexically_normal().string();
}

bool ResolvePlugin(const std::string& name, const PluginFolders& folders, std::string& path,
                   std::string& error) {
  // A name without a slash would send dlopen searching the library path: it
  // always gets a folder here.
  if (name.find('/') != std::string::npos) {
    path = BesideSite(folders.site, name);
    return true;
  }
  // Keeps the check from throwing; a folder that cannot be examined counts as not having the file.
  std::error_code unreadable;
  for (const std::string* folder : {&folders.site, &folders.program, &folders.package}) {
    if (folder->empty()) continue;
    const std::string candidate = BesideSite(*folder, name);
    if (std::filesystem::exists(candidate, unreadable)) {
      path = candidate;
      return true;
    }
  }
  error = ShownName(name) + " is neither beside the site file (in " + ShownName(folders.site) +
          ") nor beside smdhost (in " + ShownName(folders.program) + ")";
  if (!folders.package.empty()) error += " nor in the plug-in folder " + ShownName(folders.package);
  return false;
}

}  // namespace smd
