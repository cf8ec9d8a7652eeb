// A committed alarm transition of a unit, as the history, the board and the
// console get it.
#pragma once

#include <string>

namespace smd {

struct AlarmChange {
  std::string id;
  std::string name;
  bool active = false;
  std::string time;  // local "YYYY-MM-DD HH:MM:SS"
};

}  // namespace smd
