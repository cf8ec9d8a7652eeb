/*
 * Builds the range each set point may be moved in, starting from the unit type's limits and laying
 * the bounds of a "limits" object over them. TypeLimits gives the starting map, and ReadLimits
 * changes it in place, once for each object that has such a member. A bound or pair with a fault
 * is noted and the inherited value stays, so reading goes on and later faults are found too.
 */
#include "host/config/site_limits.h"

#include <cstdint>
#include <limits>

namespace smd {

namespace {

constexpr char kLimitsMember[] = "limits";

const SetPointControl* ControlOf(const UnitType& type, const std::string& id) {
  for (const SetPointControl& control : type.set_points()) {
    if (id == control.value.object_id) return &control;
  }
  return nullptr;
}

std::string KnownIds(const UnitType& type) {
  std::string ids;
  for (const SetPointControl& control : type.set_points()) {
    ids += (ids.empty() ? "" : ", ") + std::string(control.value.object_id);
  }
  return ids;
}

// One bound, which may narrow the type's limits but never widen them.
void ReadBound(MemberReader& reader, const char* name, const SetPointControl& control, int& bound) {
  std::int64_t value = 0;
  const Json::Value* given = reader.Find(name);
  // The allowed span is that of int, so the cast at the end cannot lose anything. A missing or
  // faulty value leaves the bound as inherited.
  if (given == nullptr || !ReadInteger(*given, reader.PathOf(name), std::numeric_limits<int>::min(),
                                       std::numeric_limits<int>::max(), value, reader.faults())) {
    return;
  }
  // Checked against the type's limits, not the inherited ones. With a type of 15..30 and a site of
  // 18..27, a unit may still say max 29, but not 31.
  if (value < control.min || value > control.max) {
    AddFault(reader.faults(), reader.PathOf(name),
             std::to_string(value) + " is outside the unit type's limits " +
                 std::to_string(control.min) + ".." + std::to_string(control.max) + " " +
                 control.value.symbol + ": a site file may narrow them, never widen them");
    return;
  }
  bound = static_cast<int>(value);
}

void ReadOne(const Json::Value& value, const std::string& where, const SetPointControl& control,
             SetPointRange& range, FaultLines& faults) {
  MemberReader reader(value, where, faults);
  // Works on a copy so that the range changes as a pair or not at all.
  SetPointRange read = range;
  ReadBound(reader, "min", control, read.min);
  ReadBound(reader, "max", control, read.max);
  reader.Finish();
  // Reachable with one bound given: over an inherited 18..27, a lone min of 28 may be within the
  // type's limits and still exceed max. Equal bounds pass and leave one value.
  if (read.min > read.max) {
    AddFault(faults, where,
             "min " + std::to_string(read.min) + " is above max " + std::to_string(read.max) +
                 ": no value would be left to set");
    return;
  }
  range = read;
}

}  // namespace

SetPointLimits TypeLimits(const UnitType& type) {
  SetPointLimits limits;
  for (const SetPointControl& control : type.set_points()) {
    limits[control.value.object_id] = control.limits();
  }
  return limits;
}

void ReadLimits(MemberReader& reader, const UnitType* type, SetPointLimits& limits) {
  const Json::Value* given = reader.Find(kLimitsMember);
  if (given == nullptr) return;
  const std::string where = reader.PathOf(kLimitsMember);
  if (!given->isObject()) {
    AddFault(reader.faults(), where, "expected an object of set points, got " + Describe(*given));
    return;
  }
  // Must come before the loop, which dereferences the type.
  if (type == nullptr) {
    AddFault(reader.faults(), where, "the plug-in is of no unit type this host knows limits of");
    return;
  }
  for (const std::string& id : given->getMemberNames()) {
    const std::string at = MemberPath(where, id);
    const SetPointControl* control = ControlOf(*type, id);
    if (control == nullptr) {
      AddFault(reader.faults(), at, "no set point of the unit's type; it has " + KnownIds(*type));
      continue;
    }
    // Indexing would insert a default range for an id not yet in the map, so the map should come
    // in with each of the type's set points, as TypeLimits fills it.
    ReadOne((*given)[id], at, *control, limits[id], reader.faults());
  }
}

}  // namespace smd
