// The host's alarm service's memory: each point's last reported state, by
// identifier.
//
// A device reports its points in the same order every round, so the point
// after the one reported last is tried first: one comparison of
// identifiers, where a hashed lookup hashes the identifier, finds its
// bucket and compares (about 150 instructions, 110 times a round). A point
// out of that order, or new, is found by its hash.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace smd {

class AlarmStates {
 public:
  AlarmStates() = default;
  // Holds pointers into its own map: not to be copied.
  AlarmStates(const AlarmStates&) = delete;
  AlarmStates& operator=(const AlarmStates&) = delete;

  // The point's state, false (normal) for a point never reported; valid
  // until the next call.
  bool& operator[](const std::string& id);
  std::size_t size() const { return by_id_.size(); }

 private:
  struct State {
    bool active = false;
    std::size_t position = 0;  // in in_order_
  };
  using Entry = std::unordered_map<std::string, State>::value_type;

  // Elements of an unordered_map keep their addresses when it rehashes.
  std::unordered_map<std::string, State> by_id_;
  std::vector<Entry*> in_order_;  // as first reported
  std::size_t next_ = 0;          // where the next report is looked for first
};

}  // namespace smd
