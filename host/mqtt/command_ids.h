// The correlation ids of a unit's last commands over MQTT and the result
// each gave, so that a command delivered twice runs once: QoS 1 is "at
// least once", and a client whose acknowledgement was lost sends the same
// message again.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace smd::mqtt {

class CommandIds {
 public:
  // Ids remembered per unit: far more than a client has on its way at
  // once (the bridge queues 32), few enough to look through.
  static constexpr std::size_t kKept = 64;

  // The result published for `id` (its JSON text: 7 and "7" differ) when
  // it is among the last kKept; null otherwise.
  const std::string* Find(const std::string& id) const;
  // The oldest is forgotten once kKept are kept.
  void Remember(const std::string& id, std::string result);

 private:
  std::deque<std::pair<std::string, std::string>> kept_;  // oldest first
};

}  // namespace smd::mqtt
