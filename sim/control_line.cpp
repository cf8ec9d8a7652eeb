/*
 * Splits a line at white space and checks its words from left to right. The first word that fails
 * ends the parse with a message, and no command is returned.
 */
#include "control_line.h"

#include <sstream>
#include <vector>

#include "slave_list.h"
#include "unit_profile.h"

namespace sim {

namespace {

// A whole decimal number within min..max.
std::optional<int> Decimal(const std::string& text, int min, int max) {
  // Six digits at most keep std::stoi within int, so it cannot throw. A sign counts as a non-digit
  // and is refused, and leading zeros use up the six places.
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ControlCommand> ParseControlLine(const std::string& line, std::string& error) {
  std::istringstream words(line);
  std::vector<std::string> word;
  // Extra spaces vanish here, and a blank line yields no words, so it gets the usage message
  // below.
  for (std::string w; words >> w;) word.push_back(w);
  if (word.size() < 3 || word.size() > 4 || word[0] != "alarm") {
    error = "expected 'alarm COIL on|off [SLAVE]'";
    return std::nullopt;
  }
  ControlCommand command;
  constexpr int kLastAlarmCoil = kFirstAlarmCoil + kAlarmCoilCount - 1;
  const std::optional<int> coil = Decimal(word[1], kFirstAlarmCoil, kLastAlarmCoil);
  if (!coil) {
    error = "alarm coil '" + word[1] + "' is not " + std::to_string(kFirstAlarmCoil) + ".." +
            std::to_string(kLastAlarmCoil);
    return std::nullopt;
  }
  command.coil = *coil;
  if (word[2] != "on" && word[2] != "off") {
    error = "expected on or off, got '" + word[2] + "'";
    return std::nullopt;
  }
  command.active = word[2] == "on";
  if (word.size() == 4) {
    // With three words `slave` stays empty, which means every unit; address 0 is refused, not read
    // as "all".
    command.slave = Decimal(word[3], smd::kMinSlave, smd::kMaxSlave);
    if (!command.slave) {
      error = "slave '" + word[3] + "' is not " + std::to_string(smd::kMinSlave) + ".." +
              std::to_string(smd::kMaxSlave);
      return std::nullopt;
    }
  }
  return command;
}

}  // namespace sim
