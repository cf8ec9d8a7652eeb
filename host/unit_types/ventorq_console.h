// The console's vocabulary of the ventorq unit: the snapshot points its
// round line shows, their enumeration texts and alarm names, the meaning of
// its command results and its plug-in's file name. The tables themselves are
// the plug-in's own (src/device/), included as they are, so the console
// cannot drift from what the plug-in's snapshot says.
#pragma once

#include "unit_type.h"

namespace smd {

const UnitType& VentorqConsole();

}  // namespace smd
