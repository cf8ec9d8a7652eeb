// The host's record of one alarm-state transition, produced by the threshold
// service and committed in batches.
#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

struct rule_value {
  int kind = 0;
  std::string id;
  std::string name;
  bool active = false;
  std::uint16_t seq = 0;
  boost::posix_time::ptime time;
};
