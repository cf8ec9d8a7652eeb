// A site file's "trends" and "trendPeriod", on the site (the default of its
// units) or on one unit: which numeric members of a unit's snapshot are
// kept as trends, and how often a sample is taken.
#pragma once

#include <string>
#include <vector>

#include "host/input/json_members.h"

namespace smd {

inline constexpr double kMinTrendPeriodSeconds = 1;
inline constexpr double kMaxTrendPeriodSeconds = 24 * 3600;

// Leaves `trends` and `period` as they are when absent or not good (noted).
void ReadTrends(MemberReader& reader, std::vector<std::string>& trends, double& period);

}  // namespace smd
