/*
 * Turns a written list of slave addresses into numbers and back. Parsing goes from comma to comma,
 * checks both ends of a range and expands it into one flat vector, throwing at the first problem.
 * Writing folds neighbours that rise by one into ranges again.
 */
#include "slave_list.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace sim {

namespace {

int Address(const std::string& item, const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  // A number too large for int, such as 99999999999, still has all its digits consumed, so it
  // passes this test and is reported below as out of range, not as malformed.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      parsed.ptr != end) {
    throw std::invalid_argument("'" + item + "' is not a decimal address or range FROM-TO");
  }
  if (parsed.ec != std::errc() || value < smd::kMinSlave || value > smd::kMaxSlave) {
    throw std::invalid_argument("slave address " + text + " is outside " +
                                std::to_string(smd::kMinSlave) + ".." +
                                std::to_string(smd::kMaxSlave));
  }
  return value;
}

}  // namespace

std::vector<int> ParseSlaveList(const std::string& text) {
  std::vector<int> slaves;
  std::array<bool, smd::kMaxSlave + 1> seen{};
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t dash = item.find('-');
    // Without a dash the whole item is taken. A trailing comma gives an empty text and "1-2-3"
    // leaves "2-3" as the upper end; Address refuses both.
    const int from = Address(item, item.substr(0, dash));
    const int to = dash == std::string::npos ? from : Address(item, item.substr(dash + 1));
    if (to < from) throw std::invalid_argument("range " + item + " runs backwards");
    for (int slave = from; slave <= to; ++slave) {
      if (seen[static_cast<std::size_t>(slave)]) {
        throw std::invalid_argument("slave address " + std::to_string(slave) + " is given twice");
      }
      seen[static_cast<std::size_t>(slave)] = true;
      slaves.push_back(slave);
    }
    if (comma == std::string::npos) return slaves;
    start = comma + 1;
  }
}

std::string SlaveListText(const std::vector<int>& slaves) {
  std::string text;
  for (std::size_t i = 0; i < slaves.size();) {
    // For {1, 2, 3, 4, 9}, `last` stops at index 3 and gives "1-4"; the next round starts at index
    // 4 and adds ",9".
    std::size_t last = i;
    while (last + 1 < slaves.size() && slaves[last + 1] == slaves[last] + 1) ++last;
    if (!text.empty()) text += ",";
    text += std::to_string(slaves[i]);
    if (last > i) text += "-" + std::to_string(slaves[last]);
    i = last + 1;
  }
  return text;
}

}  // namespace sim
