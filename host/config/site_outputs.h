// The site file's "events" and "pluginOutput": where the run's lines go,
// which of them, and how large their files may grow.
//
//   "events": "NAME"  every line, one file that grows (as it always was)
//   "events": {"path": "NAME", "detail": "changes" | "all",
//              "maxMB": N, "keep": K}
//   "pluginOutput": "debug" | "none" | {"path": "NAME", "maxMB": N, "keep": K}
#pragma once

#include <cstdint>
#include <string>

#include "host/config/site_model.h"
#include "host/input/json_members.h"

namespace smd {

// The object form's defaults: changes only, at most (1 + keep) files of
// maxMB each. A year of a large site's alarms and state changes fits well
// within them; a site that wants every line says "detail": "all".
inline constexpr double kDefaultEventsMaxMB = 50;
inline constexpr int kDefaultEventsKeep = 5;
inline constexpr double kDefaultPluginOutputMaxMB = 10;
inline constexpr int kDefaultPluginOutputKeep = 2;
// A megabyte is 1,000,000 bytes here; fractions are taken (0.05: 50 kB).
inline constexpr double kBytesPerMB = 1e6;
inline constexpr double kMinMaxMB = 0.001;
inline constexpr double kMaxMaxMB = 1e6;
inline constexpr int kMaxKeep = 1000;

// Reads the site's "events" member, when present, into `site`.
void ReadEventsMember(MemberReader& site_reader, const std::string& folder, Site& site);

// Reads "pluginOutput", when present, into `site`; its file must be
// neither the events file nor the history (checked once both are read).
void ReadPluginOutputMember(MemberReader& site_reader, const std::string& folder, Site& site);

}  // namespace smd
