// How the names in a site file become paths.
#pragma once

#include <string>

namespace smd {

// `name` taken from `folder` when relative.
std::string BesideSite(const std::string& folder, const std::string& name);

// Where a plug-in named without a folder is looked for, in this order; an
// empty folder is skipped.
struct PluginFolders {
  std::string site;     // the site file's folder
  std::string program;  // smdhost's own folder (a build tree)
  std::string package;  // where the plug-in packages install theirs
};

// The plug-in `name` stands for: a name with a folder is taken from the
// site file's folder when relative; a bare name is the file of that name in
// the first of `folders` that has it. False with `error` set when none has
// it.
bool ResolvePlugin(const std::string& name, const PluginFolders& folders, std::string& path,
                   std::string& error);

}  // namespace smd
