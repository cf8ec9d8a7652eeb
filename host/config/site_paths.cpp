#include "host/config/site_paths.h"

#include <filesystem>

#include "host/input/json_members.h"

namespace smd {

std::string BesideSite(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).lexically_normal().string();
}

bool ResolvePlugin(const std::string& name, const std::string& site_folder,
                   const std::string& program_folder, std::string& path, std::string& error) {
  // A name without a slash would send dlopen searching the library path: it
  // always gets a folder here.
  if (name.find('/') != std::string::npos) {
    path = BesideSite(site_folder, name);
    return true;
  }
  std::error_code unreadable;
  for (const std::string& folder : {site_folder, program_folder}) {
    if (folder.empty()) continue;
    const std::string candidate = BesideSite(folder, name);
    if (std::filesystem::exists(candidate, unreadable)) {
      path = candidate;
      return true;
    }
  }
  error = ShownName(name) + " is neither beside the site file (in " + ShownName(site_folder) +
          ") nor beside smdhost (in " + ShownName(program_folder) + ")";
  return false;
}

}  // namespace smd
