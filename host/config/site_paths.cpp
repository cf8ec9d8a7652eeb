#include "host/config/site_paths.h"

#include <filesystem>

#include "host/input/json_members.h"

namespace smd {

std::string BesideSite(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).lexically_normal().string();
}

std::string ResolvePlugin(const std::string& name, const PluginFolders& folders, std::string& why) {
  // A name without a slash would send dlopen searching the library path: it
  // always gets a folder here.
  if (name.find('/') != std::string::npos) return BesideSite(folders.site, name);
  std::error_code error;
  for (const std::string* folder : {&folders.site, &folders.program, &folders.package}) {
    if (folder->empty()) continue;
    const std::string candidate = BesideSite(*folder, name);
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  why = ShownName(name) + " is neither beside the site file (in " + ShownName(folders.site) +
        ") nor beside smdhost (in " + ShownName(folders.program) + ")";
  if (!folders.package.empty()) {
    why += " nor in the plug-in folder " + ShownName(folders.package);
  }
  return {};
}

}  // namespace smd
