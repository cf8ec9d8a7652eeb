// A unit's command guard, made from its type and the limits its site file
// left it: what every client path checks before a command is sent.
#pragma once

#include "host/config/site_limits.h"
#include "host/device_calls/command_guard.h"
#include "host/unit_types/unit_type.h"

namespace smd {

// `limits` by set point id; a set point missing there keeps its type's.
CommandGuard GuardOf(const UnitType& type, const SetPointLimits& limits);

}  // namespace smd
