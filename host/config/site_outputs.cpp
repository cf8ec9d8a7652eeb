/*
 * Reads where events and plug-in output are written and how far their files may grow. Each member
 * has a short text form and an object form, and the two object forms share the helpers for path
 * and limits. Plug-in output must be read after the events and the history, because its path is
 * compared with both. Faults are noted while reading continues.
 */
#include "host/config/site_outputs.h"

#include <cmath>

#include "host/config/site_paths.h"
#include "host/system/sink_paths.h"

namespace smd {

namespace {

// "maxMB" and "keep" of a rotated file's object.
FileLimits ReadLimits(MemberReader& reader, double default_mb, int default_keep) {
  // The defaults go in first, so a member left out keeps them.
  double max_mb = default_mb;
  FileLimits limits;
  limits.keep = default_keep;
  reader.Number("maxMB", kMinMaxMB, kMaxMaxMB, max_mb);
  reader.Integer("keep", 1, kMaxKeep, limits.keep);
  // Rounds rather than truncates, since a decimal fraction times 1e6 may land just under the whole
  // number: 0.05 gives 50000 bytes. The accepted range runs from 1000 to 1e12 bytes, which fits 64
  // bits.
  limits.max_bytes = static_cast<std::uint64_t>(std::llround(max_mb * kBytesPerMB));
  return limits;
}

// "path" of a file's object, resolved; "" when missing or not good (noted).
std::string ReadPath(MemberReader& reader, const std::string& folder) {
  std::string name;
  if (reader.Require("path") == nullptr || !reader.Text("path", name)) return {};
  return BesideSite(folder, name);
}

void ReadEventsObject(const Json::Value& value, const std::string& folder, Site& site,
                      FaultLines& faults) {
  MemberReader reader(value, "events", faults);
  site.events = ReadPath(reader, folder);
  // Set before the member is read, so an absent or unknown "detail" leaves changes only. The plain
  // text form does not touch this field.
  site.events_detail = EventDetail::kChanges;
  std::string detail;
  if (reader.Text("detail", detail)) {
    if (detail == "all") {
      site.events_detail = EventDetail::kAll;
    } else if (detail != "changes") {
      AddFault(faults, reader.PathOf("detail"),
               "expected \"changes\" or \"all\", got " + Describe(Json::Value(detail)));
    }
  }
  site.events_limits = ReadLimits(reader, kDefaultEventsMaxMB, kDefaultEventsKeep);
  reader.Finish();
}

void ReadPluginOutputObject(const Json::Value& value, const std::string& folder, Site& site,
                            FaultLines& faults) {
  MemberReader reader(value, "pluginOutput", faults);
  site.plugin_output.kind = PluginOutput::Kind::kFile;
  site.plugin_output.path = ReadPath(reader, folder);
  site.plugin_output.limits =
      ReadLimits(reader, kDefaultPluginOutputMaxMB, kDefaultPluginOutputKeep);
  reader.Finish();
}

// Two writers appending to one file would mix their lines.
void CheckOwnFile(const Site& site, FaultLines& faults) {
  const std::string& path = site.plugin_output.path;
  // No path was obtained, and that fault is already noted.
  if (path.empty()) return;
  // Pointers to the site's own fields let the message tell by address which of the two files
  // clashed.
  for (const std::string* other : {&site.events, &site.history}) {
    if (!other->empty() && SameFile(path, *other)) {
      AddFault(
          faults, "pluginOutput.path",
          std::string("names the same file as ") + (other == &site.events ? "events" : "history"));
    }
  }
}

}  // namespace

// An absent member leaves the site as it was. A plain name sets just the path, without detail or
// limits.
void ReadEventsMember(MemberReader& site_reader, const std::string& folder, Site& site) {
  const Json::Value* value = site_reader.Find("events");
  if (value == nullptr) return;
  if (value->isObject()) {
    ReadEventsObject(*value, folder, site, site_reader.faults());
    return;
  }
  if (!value->isString()) {
    AddFault(site_reader.faults(), "events",
             "expected a file name or an object, got " + Describe(*value));
    return;
  }
  std::string name;
  if (site_reader.Text("events", name)) site.events = BesideSite(folder, name);
}

void ReadPluginOutputMember(MemberReader& site_reader, const std::string& folder, Site& site) {
  const Json::Value* value = site_reader.Find("pluginOutput");
  if (value == nullptr) return;
  if (value->isObject()) {
    ReadPluginOutputObject(*value, folder, site, site_reader.faults());
    // Needed for the object form only, as "debug" and "none" name no file.
    CheckOwnFile(site, site_reader.faults());
    return;
  }
  const std::string shown = Describe(*value);
  if (value->isString() && value->asString() == "debug") {
    site.plugin_output.kind = PluginOutput::Kind::kDebug;
  } else if (value->isString() && value->asString() == "none") {
    site.plugin_output.kind = PluginOutput::Kind::kNone;
  } else {
    AddFault(site_reader.faults(), "pluginOutput",
             "expected \"debug\", \"none\" or an object, got " + shown);
  }
}

}  // namespace smd
