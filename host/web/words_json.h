// The unit's own names in English beside them in the API's documents: the
// names stay the keys and ids clients know, the words are added members.
#pragma once

#include <string>

#include "host/device_calls/trend_values.h"
#include "host/unit_types/unit_type.h"
#include "sdk/json.h"

namespace smd::web {

// Adds "label" and "group" to an alarm's entry when the unit's type knows
// the alarm by `name`; `type` may be null.
void AddAlarmWords(const UnitType* type, const std::string& name, Json::Value& entry);

// {member: its English label} for the members of `values` the type knows.
Json::Value ValueLabels(const UnitType* type, const TrendValues& values);

}  // namespace smd::web
