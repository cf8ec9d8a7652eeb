// The unit types the console knows. One today; a new plug-in's vocabulary
// goes in a file of its own beside ventorq_console.cpp and is listed here.
#include "unit_type.h"
#include "ventorq_console.h"

namespace smd {

namespace {

template <typename Matches>
const UnitType* FindKnown(Matches matches) {
  const UnitType* const known[] = {&VentorqConsole()};
  for (const UnitType* type : known) {
    if (matches(*type)) return type;
  }
  return nullptr;
}

}  // namespace

const UnitType* FindUnitType(int record_type) {
  return FindKnown(
      [record_type](const UnitType& type) { return type.record_type() == record_type; });
}

const UnitType* UnitTypeOfPlugin(const std::string& plugin_file) {
  return FindKnown(
      [&plugin_file](const UnitType& type) { return plugin_file == type.plugin_file(); });
}

const UnitType& DefaultUnitType() { return VentorqConsole(); }

}  // namespace smd
