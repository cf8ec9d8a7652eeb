// What the events file and the history could not keep during a run: items
// for the closing summary, present only when not zero, so a clean run's
// summary reads as it always did. Any loss makes the exit status 1.
#pragma once

#include <cstdint>
#include <string>

namespace smd {

struct SinkLosses {
  std::uint64_t events_not_written = 0;
  std::uint64_t history_dropped = 0;    // pushed out of the writer's full queue
  std::uint64_t history_not_saved = 0;  // refused by the database, or left at exit
  std::uint64_t audit_lost = 0;         // audit entries not written

  bool any() const {
    return events_not_written + history_dropped + history_not_saved + audit_lost != 0;
  }
};

// ", N events not written, N history rounds dropped, N history rounds not
// saved, N audit entries lost", each item only when its count is not zero.
std::string LossItems(const SinkLosses& losses);

}  // namespace smd
