#include "host/runtime/alarm_states.h"

namespace smd {

bool& AlarmStates::operator[](const std::string& id) {
  // After the last point of a round comes the first of the next.
  if (next_ >= in_order_.size()) next_ = 0;
  if (next_ < in_order_.size() && in_order_[next_]->first == id) {
    return in_order_[next_++]->second.active;
  }
  const auto [found, added] = by_id_.try_emplace(id);
  State& state = found->second;
  if (added) {
    state.position = in_order_.size();
    in_order_.push_back(&*found);
  }
  next_ = state.position + 1;
  return state.active;
}

}  // namespace smd
