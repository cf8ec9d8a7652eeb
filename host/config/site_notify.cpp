/*
 * Fills the site's notify settings from their JSON, checking as it goes. Channels are read first
 * and their names gathered in a set; rules come after, because the levels in them may refer only
 * to names in that set. A fault is added to the shared list and reading goes on, so one pass can
 * report several mistakes. The settings are stored even when faults were found, so the caller has
 * to look at the fault list before using them. The default queue folder depends on the site's
 * history path, which must therefore be read earlier.
 */
#include "host/config/site_notify.h"

#include <filesystem>
#include <set>

#include "host/config/site_paths.h"
#include "host/unit_types/ventorq_words.h"

namespace smd {

namespace {

// One day: 24 * 60 * 60 seconds.
constexpr double kMaxDelaySeconds = 86400;
constexpr double kMaxMinutes = 7 * 24 * 60;  // a week
constexpr double kMinTimeout = 1;
constexpr double kMaxTimeout = 300;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A URL with the scheme asked for and a host after it.
bool CheckUrl(const std::string& url, std::initializer_list<const char*> schemes,
              std::string& why) {
  for (const char* scheme : schemes) {
    if (!StartsWith(url, scheme)) continue;
    const std::string rest = url.substr(std::string(scheme).size());
    if (rest.empty() || rest.front() == '/' || rest.front() == ':') {
      why = "names no host";
    } else if (url.find_first_of(" \t\r\n") != std::string::npos) {
      why = "holds a space or a line break";
    } else {
      return true;
    }
    return false;
  }
  why = "must start with";
  for (const char* scheme : schemes) why += std::string(" ") + scheme;
  return false;
}

// A file member: its resolved path, a fault when no such file exists.
std::string ReadFileMember(MemberReader& reader, const char* key, const std::string& folder) {
  // Returns the path even when the file is missing. The caller can then tell a member that was
  // given from one that was not, and need not add a second fault.
  std::string name;
  if (!reader.Text(key, name)) return {};
  const std::string path = BesideSite(folder, name);
  std::error_code code;
  // The overload with an error code does not throw; a path that cannot be examined gives false and
  // is reported like a missing file.
  if (!std::filesystem::is_regular_file(path, code)) {
    AddFault(reader.faults(), reader.PathOf(key), "no such file: " + ShownName(path));
  }
  return path;
}

// `read` gets the element, its path for faults and the item to fill. It returns false to drop the
// item, having noted the fault itself. Dropped items leave no gap, so a position in `out` equals
// the one in the file only if `read` never drops. An absent member leaves `out` as it was, while
// an empty list is a fault.
template <typename Item, typename Read>
void ReadList(MemberReader& reader, const char* key, std::vector<Item>& out, Read read) {
  const Json::Value* list = reader.Find(key);
  if (list == nullptr) return;
  if (!list->isArray() || list->empty()) {
    AddFault(reader.faults(), reader.PathOf(key),
             "expected a list that is not empty, got " + Describe(*list));
    return;
  }
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    Item item{};
    if (read((*list)[i], ElementPath(reader.PathOf(key), i), item)) out.push_back(std::move(item));
  }
}

// Reads what only a mail channel has; the server's URL is already in the channel by then.
void ReadMail(MemberReader& reader, const std::string& folder, NotifyChannel& channel) {
  FaultLines& faults = reader.faults();
  channel.kind = NotifyChannel::Kind::kMail;
  if (reader.Require("from") != nullptr) reader.Text("from", channel.from);
  if (reader.Require("to") != nullptr) {
    ReadList(reader, "to", channel.to,
             [&](const Json::Value& v, const std::string& where, std::string& out) {
               if (!ReadText(v, where, out, faults)) return false;
               // SMTP sends an address between angle brackets on one line, so brackets, spaces and
               // line breaks cannot be part of it. A display name followed by a bracketed address
               // is rejected too.
               if (out.find('@') != std::string::npos &&
                   out.find_first_of("<>\r\n ") == std::string::npos) {
                 return true;
               }
               AddFault(faults, where, "is no mail address");
               return false;
             });
  }
  channel.user_file = ReadFileMember(reader, "userFile", folder);
  channel.password_file = ReadFileMember(reader, "passwordFile", folder);
  // Compares whether each was given, not whether its file exists: a missing file still has a path
  // here and gets just its own fault.
  if (channel.user_file.empty() != channel.password_file.empty()) {
    AddFault(faults, reader.where(), "\"userFile\" and \"passwordFile\" go together");
  }
}

NotifyChannel ReadChannel(const Json::Value& value, const std::string& where,
                          const std::string& folder, FaultLines& faults) {
  MemberReader reader(value, where, faults);
  NotifyChannel channel;
  if (reader.Require("name") != nullptr) reader.Text("name", channel.name);
  const bool webhook = reader.Find("webhook") != nullptr;
  const bool mail = reader.Find("smtp") != nullptr;
  std::string why;
  // Equal flags mean both members or neither. The URL is then not read, and the two conditions
  // further down skip the members that belong to one kind only.
  if (webhook == mail) {
    AddFault(faults, where, "needs one of \"webhook\" and \"smtp\"");
  } else if (webhook && reader.Text("webhook", channel.url) &&
             !CheckUrl(channel.url, {"http://", "https://"}, why)) {
    AddFault(faults, reader.PathOf("webhook"), why);
  } else if (mail && reader.Text("smtp", channel.url) &&
             !CheckUrl(channel.url, {"smtp://", "smtps://"}, why)) {
    AddFault(faults, reader.PathOf("smtp"), why);
  }
  if (webhook && !mail) channel.secret_file = ReadFileMember(reader, "secretFile", folder);
  if (mail && !webhook) ReadMail(reader, folder, channel);
  // Taken for both kinds of channel, since https and smtps alike can need a CA file.
  channel.ca_file = ReadFileMember(reader, "caFile", folder);
  reader.Number("timeoutSeconds", kMinTimeout, kMaxTimeout, channel.timeout);
  reader.Finish();
  return channel;
}

// The match is exact, including upper and lower case.
bool KnownGroup(const std::string& name) {
  for (const char* group : ventorq_words::kAlarmGroupNames) {
    if (name == group) return true;
  }
  return false;
}

void ReadSelection(const Json::Value& value, const std::string& where, AlarmSelection& selection,
                   FaultLines& faults) {
  // The word "all" stands alone: the lists stay empty and only the flag is set.
  if (value.isString() && value.asString() == "all") {
    selection.all = true;
    return;
  }
  if (!value.isObject()) {
    AddFault(faults, where, "expected \"all\" or an object, got " + Describe(value));
    return;
  }
  MemberReader reader(value, where, faults);
  ReadList(reader, "groups", selection.groups,
           [&](const Json::Value& v, const std::string& at, std::string& out) {
             if (!ReadText(v, at, out, faults)) return false;
             if (KnownGroup(out)) return true;
             AddFault(faults, at, "no such alarm group: " + ShownName(out));
             return false;
           });
  ReadList(reader, "units", selection.units,
           [&](const Json::Value& v, const std::string& at, std::uint32_t& out) {
             // Read as 64 bits because the largest id, 4294967295, does not fit a signed 32-bit
             // integer. The range check makes the narrowing below lossless.
             std::int64_t id = 0;
             if (!ReadInteger(v, at, 0, UINT32_MAX, id, faults)) return false;
             out = static_cast<std::uint32_t>(id);
             return true;
           });
  ReadList(reader, "points", selection.points,
           [&](const Json::Value& v, const std::string& at, std::string& out) {
             return ReadText(v, at, out, faults);
           });
  reader.Flag("communication", selection.communication);
  reader.Finish();
  // A list with faults is said as such, not as selecting nothing.
  const bool named =
      value.isMember("groups") || value.isMember("units") || value.isMember("points");
  // Goes by the members present, not by the items kept: {"groups": ["bad"]} gets the fault for its
  // unknown group and not this one too. {"communication": true} is enough by itself, whereas an
  // empty object or a lone false selects nothing.
  if (!named && !selection.communication) {
    AddFault(faults, where, "selects no alarm");
  }
}

// `channels` holds the names gathered from the channel list, so a level can refer only to a
// channel defined in the same member.
NotifyLevel ReadLevel(const Json::Value& value, const std::string& where,
                      const std::set<std::string>& channels, FaultLines& faults) {
  MemberReader reader(value, where, faults);
  NotifyLevel level;
  reader.Number("afterMinutes", 0, kMaxMinutes, level.after_minutes);
  if (reader.Require("channels") != nullptr) {
    ReadList(reader, "channels", level.channels,
             [&](const Json::Value& v, const std::string& at, std::string& out) {
               if (!ReadText(v, at, out, faults)) return false;
               if (channels.count(out) != 0) return true;
               AddFault(faults, at, "no channel is named " + ShownName(out));
               return false;
             });
  }
  reader.Finish();
  return level;
}

NotifyRule ReadRule(const Json::Value& value, const std::string& where,
                    const std::set<std::string>& channels, FaultLines& faults) {
  MemberReader reader(value, where, faults);
  NotifyRule rule;
  if (const Json::Value* alarms = reader.Require("alarms")) {
    ReadSelection(*alarms, reader.PathOf("alarms"), rule.alarms, faults);
  }
  reader.Number("delaySeconds", 0, kMaxDelaySeconds, rule.delay_seconds);
  reader.Number("repeatMinutes", 0, kMaxMinutes, rule.repeat_minutes);
  if (reader.Require("levels") != nullptr) {
    ReadList(reader, "levels", rule.levels,
             [&](const Json::Value& v, const std::string& at, NotifyLevel& out) {
               // Never drops a level, even one with faults, so that the indexes in the check below
               // are those of the file.
               out = ReadLevel(v, at, channels, faults);
               return true;
             });
  }
  // Times must rise strictly: 0, 15, 30 passes, while 0, 15, 15 puts a fault on the level at index
  // 2. Two levels that both leave the time out share the default, so the second is a fault.
  for (std::size_t i = 1; i < rule.levels.size(); ++i) {
    if (rule.levels[i].after_minutes <= rule.levels[i - 1].after_minutes) {
      AddFault(faults, ElementPath(reader.PathOf("levels"), i) + ".afterMinutes",
               "must come after the level before's");
    }
  }
  reader.Finish();
  return rule;
}

}  // namespace

// With the history at "/data/smd/history.db" the queue goes to "/data/smd/notify-queue". Nothing
// is created here.
std::string DefaultQueueFolder(const std::string& site_folder, const std::string& history) {
  const std::filesystem::path beside = history.empty()
                                           ? std::filesystem::path(site_folder)
                                           : std::filesystem::path(history).parent_path();
  return (beside / "notify-queue").string();
}

void ReadNotify(const Json::Value& value, const std::string& folder, Site& site,
                FaultLines& faults) {
  MemberReader reader(value, "notify", faults);
  NotifySettings notify;
  std::set<std::string> names;
  if (reader.Require("channels") != nullptr) {
    ReadList(reader, "channels", notify.channels,
             [&](const Json::Value& v, const std::string& at, NotifyChannel& out) {
               out = ReadChannel(v, at, folder, faults);
               // The insert fails for a name already in the set. Empty names stay out of it, so
               // two channels without a name are not also called duplicates.
               if (!out.name.empty() && !names.insert(out.name).second) {
                 AddFault(faults, at + ".name", "another channel has this name");
               }
               // A channel with faults is kept and its name stays known, so rules that use it do
               // not add a misleading fault about an unknown channel.
               return true;
             });
  }
  if (reader.Require("rules") != nullptr) {
    ReadList(reader, "rules", notify.rules,
             [&](const Json::Value& v, const std::string& at, NotifyRule& out) {
               out = ReadRule(v, at, names, faults);
               return true;
             });
  }
  std::string queue;
  // A queue named in the file is taken from the site file's folder; the default may lie elsewhere,
  // beside the history.
  notify.queue_folder = reader.Text("queue", queue) ? BesideSite(folder, queue)
                                                    : DefaultQueueFolder(folder, site.history);
  reader.Finish();
  site.notify = std::move(notify);
}

}  // namespace smd
