/*
 * Writes the channels' counts as metrics text, one block per metric with a line for each channel.
 * The table kFamilies drives the output, so a new count needs a field in ChannelFigures and a row
 * there.
 */
#include "host/notify/notify_metrics.h"

#include <cstdint>

namespace smd {

namespace {

struct Family {
  const char* name;
  const char* type;
  const char* help;
  // Pointer to member: picks the field the row reports.
  std::uint64_t ChannelFigures::*count;
};

constexpr Family kFamilies[] = {
    {"smdhost_notify_queued", "gauge", "Messages waiting to be sent.", &ChannelFigures::queued},
    {"smdhost_notify_sent_total", "counter", "Messages the channel took.", &ChannelFigures::sent},
    {"smdhost_notify_failed_total", "counter", "Attempts to send that failed.",
     &ChannelFigures::failed},
};

// Backslash, double quote and line feed escaped, as the format wants a
// label value.
std::string LabelValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    // The backslash goes in front of the character: a"b becomes a\"b. A line feed is replaced by
    // two characters, backslash and n.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

}  // namespace

std::string NotifyMetricsText(const std::vector<ChannelFigures>& channels) {
  std::string text;
  // Without channels there are no HELP and TYPE lines either.
  if (channels.empty()) return text;
  for (const Family& family : kFamilies) {
    text += std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " + family.name +
            " " + family.type + "\n";
    for (const ChannelFigures& channel : channels) {
      text += std::string(family.name) + "{channel=\"" + LabelValue(channel.channel) + "\"} " +
              std::to_string(channel.*family.count) + "\n";
    }
  }
  return text;
}

}  // namespace smd
