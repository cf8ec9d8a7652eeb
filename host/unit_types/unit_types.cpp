// The unit types the console knows. One today; a new plug-in's vocabulary
// goes in a file of its own beside ventorq_console.cpp and is listed here.
#include "unit_type.h"
#include "ventorq_console.h"

namespace smd {

const UnitType* FindUnitType(int record_type) {
  const UnitType* const known[] = {&VentorqConsole()};
  for (const UnitType* type : known) {
    if (type->record_type() == record_type) return type;
  }
  return nullptr;
}

const UnitType& DefaultUnitType() { return VentorqConsole(); }

}  // namespace smd
