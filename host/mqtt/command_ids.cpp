/*
 * Scans for a command's earlier result from the oldest; a pointer from Find holds until Remember
 * drops that entry.
 */
#include "command_ids.h"

namespace smd::mqtt {

const std::string* CommandIds::Find(const std::string& id) const {
  for (const auto& [kept, result] : kept_) {
    if (kept == id) return &result;
  }
  return nullptr;
}

void CommandIds::Remember(const std::string& id, std::string result) {
  if (kept_.size() == kKept) kept_.pop_front();
  kept_.emplace_back(id, std::move(result));
}

}  // namespace smd::mqtt
