// What the site's notifications are told: where messages go (channels),
// which alarms go there and when (rules), and the folder that keeps what
// is still to be sent (docs/notifications.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smd {

struct NotifyChannel {
  enum class Kind { kWebhook, kMail };

  std::string name;
  Kind kind = Kind::kWebhook;
  std::string url;          // the webhook's, or the mail server's (smtp:// or smtps://)
  std::string secret_file;  // webhook: signs each body; resolved path, "": unsigned
  std::string from;         // mail
  std::vector<std::string> to;
  std::string user_file;      // mail: resolved paths; "": no login
  std::string password_file;  //
  std::string ca_file;        // resolved path; "": the system's authorities
  double timeout = 10;        // seconds one attempt may take
};

// Which alarms a rule takes: every one, or those of the listed groups,
// units or alarm points (any of the lists that is not empty matches), and
// whether a unit's communication lost counts.
struct AlarmSelection {
  bool all = false;
  std::vector<std::string> groups;  // "compressor", "fan" ...
  std::vector<std::uint32_t> units;
  std::vector<std::string> points;  // alarm point ids
  bool communication = false;       // communication lost, also when not "all"
};

struct NotifyLevel {
  double after_minutes = 0;  // from the first message of the raise
  std::vector<std::string> channels;
};

struct NotifyRule {
  AlarmSelection alarms;
  double delay_seconds = 0;   // an alarm that clears within it sends nothing
  double repeat_minutes = 0;  // 0: never repeated
  std::vector<NotifyLevel> levels;
};

struct NotifySettings {
  std::vector<NotifyChannel> channels;
  std::vector<NotifyRule> rules;
  std::string queue_folder;  // resolved path
};

// Equal settings: a reload that changes none leaves the notifier running.
bool operator==(const NotifySettings& a, const NotifySettings& b);
inline bool operator!=(const NotifySettings& a, const NotifySettings& b) { return !(a == b); }

}  // namespace smd
