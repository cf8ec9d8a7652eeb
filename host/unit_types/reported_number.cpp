#include "host/unit_types/reported_number.h"

#include <cmath>
#include <optional>

namespace smd {

double AtResolution(double value, double resolution) {
  if (!std::isfinite(value) || !std::isfinite(resolution) || resolution <= 0) return value;
  // Dividing by the steps per unit, not multiplying by the step: 266 / 10
  // is the double nearest 26.6, 266 * 0.1 is not (0.1 has no exact double).
  const double steps_per_unit = 1 / resolution;
  const double whole_steps_per_unit = std::round(steps_per_unit);
  const bool decimal = resolution < 1 && std::fabs(steps_per_unit - whole_steps_per_unit) < 1e-9;
  const double rounded = decimal ? std::round(value * whole_steps_per_unit) / whole_steps_per_unit
                                 : std::round(value / resolution) * resolution;
  // -0.04 rounds to -0, which writers print as "-0".
  return rounded + 0.0;
}

double ReportedNumber(const UnitType* type, const std::string& key, double value) {
  if (type == nullptr) return value;
  const std::optional<double> resolution = type->resolution(key);
  return resolution ? AtResolution(value, *resolution) : value;
}

}  // namespace smd
