// What a running ventorq-sim can be told on its standard input, one command
// a line, so that a test or a person can change a unit while a master
// polls it:
//
//   alarm COIL on|off          every unit served
//   alarm COIL on|off SLAVE    the unit at SLAVE only
#pragma once

#include <optional>
#include <string>

namespace sim {

struct ControlCommand {
  int coil = 0;
  bool active = false;
  std::optional<int> slave;  // none: every unit
};

// The command, or nothing with `error` saying what is wrong with `line`.
std::optional<ControlCommand> ParseControlLine(const std::string& line, std::string& error);

}  // namespace sim
