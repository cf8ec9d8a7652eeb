// The slave addresses a simulated line serves, as a person writes them on
// the command line: "1-8", "1,3,5" or a mix such as "1-4,9".
#pragma once

#include <string>
#include <vector>

#include "modbus/protocol.h"

namespace sim {

// Items separated by commas, each an address or a rising range FROM-TO;
// decimal only (a leading zero is no octal), each 1..247, none twice, in the
// order given. Throws std::invalid_argument saying what is wrong.
std::vector<int> ParseSlaveList(const std::string& text);

// The shortest text ParseSlaveList reads back as `slaves`: runs of
// consecutive addresses as ranges ("1-4,9").
std::string SlaveListText(const std::vector<int>& slaves);

}  // namespace sim
