// The numbers a unit's snapshot gives for its trend members. The record's
// meaning is the plug-in's, so trends read its snapshot, not the record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sdk/json.h"

namespace smd {

using TrendValues = std::vector<std::pair<std::string, double>>;

// Each of `keys` that the snapshot document has as a number, in the order
// of `keys`; a key missing or not a number is left out, and so is every key
// of a document that is no object.
TrendValues ReadTrendValues(const Json::Value& snapshot, const std::vector<std::string>& keys);
// The snapshot's text read as a document, for a device that hands out no
// document of its own; false when it is no JSON.
bool ParseSnapshotText(const std::string& snapshot_text, Json::Value& document);

}  // namespace smd
