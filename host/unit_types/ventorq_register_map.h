// The ventorq unit's Modbus map as the host serves it (register_map.h).
#pragma once

#include "host/unit_types/register_map.h"

namespace smd {

const RegisterMap& VentorqRegisterMap();

}  // namespace smd
