/*
 * Reads a sampling period and a list of names from one JSON object. The list is built aside and
 * replaces the caller's only when the whole array is good, so defaults put there beforehand
 * survive a bad or absent one.
 */
#include "host/config/site_trends.h"

#include <set>

namespace smd {

void ReadTrends(MemberReader& reader, std::vector<std::string>& trends, double& period) {
  reader.Number("trendPeriod", kMinTrendPeriodSeconds, kMaxTrendPeriodSeconds, period);
  const Json::Value* given = reader.Find("trends");
  if (given == nullptr) return;
  const std::string where = reader.PathOf("trends");
  if (!given->isArray()) {
    AddFault(reader.faults(), where,
             "expected an array of snapshot member names, got " + Describe(*given));
    return;
  }
  std::vector<std::string> read;
  std::set<std::string> seen;
  bool good = true;
  // Goes on past a bad element so that one pass notes them all: ["a", "a", 5] gives faults at
  // elements 1 and 2.
  for (Json::ArrayIndex i = 0; i < given->size(); ++i) {
    std::string name;
    const std::string at = ElementPath(where, i);
    if (!ReadText((*given)[i], at, name, reader.faults())) {
      good = false;
    } else if (!seen.insert(name).second) {
      AddFault(reader.faults(), at, ShownName(name) + " is named twice");
      good = false;
    } else {
      read.push_back(name);
    }
  }
  // An empty array is good and clears the list, whereas an absent member keeps it.
  if (good) trends = std::move(read);
}

}  // namespace smd
