// Numbers as the unit reports them. A reading in tenths reaches the host
// as a single-precision quotient widened to double (26.6 arrives as
// 26.6000003814697...); clients are given the value at the unit's own
// resolution, so that any writer printing the shortest text that reads
// back the same double prints "26.6".
#pragma once

#include <string>

#include "host/unit_types/unit_type.h"

namespace smd {

// `value` at the nearest whole number of `resolution`s, as the double
// nearest that decimal; never -0. A resolution that is no positive finite
// number leaves the value as it is.
double AtResolution(double value, double resolution);

// The snapshot member `key`'s value at the resolution `type` gives it; as
// it is when there is no type or the type knows no resolution for it.
double ReportedNumber(const UnitType* type, const std::string& key, double value);

}  // namespace smd
