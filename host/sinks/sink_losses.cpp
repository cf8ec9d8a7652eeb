/*
 * Builds the tail of a summary line from the loss counts.
 */
#include "host/sinks/sink_losses.h"

namespace smd {

std::string LossItems(const SinkLosses& losses) {
  struct Item {
    std::uint64_t count;
    const char* label;
  };
  const Item items[] = {
      {losses.events_not_written, " events not written"},
      {losses.history_dropped, " history rounds dropped"},
      {losses.history_not_saved, " history rounds not saved"},
      {losses.audit_lost, " audit entries lost"},
  };
  std::string text;
  for (const Item& item : items) {
    // The separator leads each item, so counts of 0, 2, 0 and 1 give ", 2 history rounds dropped,
    // 1 audit entries lost".
    if (item.count != 0) text += ", " + std::to_string(item.count) + item.label;
  }
  return text;
}

}  // namespace smd
