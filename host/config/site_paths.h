// How the names in a site file become paths.
#pragma once

#include <string>

namespace smd {

// `name` taken from `folder` when relative.
std::string BesideSite(const std::string& folder, const std::string& name);

// The plug-in `name` stands for: a name with a folder is taken from
// `site_folder` when relative; a bare name is the file of that name beside
// the site file, else beside smdhost (`program_folder`). False with `error`
// set when a bare name is in neither.
bool ResolvePlugin(const std::string& name, const std::string& site_folder,
                   const std::string& program_folder, std::string& path, std::string& error);

}  // namespace smd
