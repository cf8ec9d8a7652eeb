// "limits": how far a site, or one of its units, lets clients move each set
// point: {"return_temperature_set_point": {"min": 18, "max": 27}}. Limits
// only narrow the unit type's own; a unit's bound is over the site's.
#pragma once

#include <map>
#include <string>

#include "host/input/json_members.h"
#include "host/unit_types/unit_type.h"

namespace smd {

// A set point's id (its ValueMeaning::object_id) to its limits.
using SetPointLimits = std::map<std::string, SetPointRange>;

// The limits `type` gives each of its set points.
SetPointLimits TypeLimits(const UnitType& type);

// Reads the "limits" member of `reader`'s object, if any, over `limits`
// (what the object inherits: the type's, or the site's), noting each fault:
// a set point `type` does not have, a bound beyond the type's, min above
// max. A null `type` has no set points: limits given for it are a fault.
void ReadLimits(MemberReader& reader, const UnitType* type, SetPointLimits& limits);

}  // namespace smd
