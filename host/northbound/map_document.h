// A unit type's Modbus map as files a SCADA imports and a person reads,
// all made from the one table (host/unit_types/register_map.h).
#pragma once

#include <string>

#include "host/unit_types/register_map.h"

namespace smd::northbound {

// One row a point, with a header: table,address,name,type,unit,scale,access,meaning.
std::string MapCsv(const RegisterMap& map);
// {"inputRegisters": [...], "holdingRegisters": [...], "coils": [...],
//  "discreteInputs": [...]}, each point {"address", "name", "type",
//  "unit", "scale", "access", "meaning"}.
std::string MapJson(const RegisterMap& map);
// The same rows as a Markdown table, for docs/modbus-server.md.
std::string MapMarkdown(const RegisterMap& map);

}  // namespace smd::northbound
