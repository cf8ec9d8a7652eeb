// The numbers a unit's snapshot gives for its trend members. The record's
// meaning is the plug-in's, so trends read its snapshot, not the record.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace smd {

using TrendValues = std::vector<std::pair<std::string, double>>;

// Each of `keys` that the snapshot text has as a number, in the order of
// `keys`; a key missing, not a number, or a text that is no JSON object is
// left out.
TrendValues ReadTrendValues(const std::string& snapshot_text, const std::vector<std::string>& keys);

}  // namespace smd
