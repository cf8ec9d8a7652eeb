// The site file's "modbusServer" member, read strictly as the rest of the
// file: {"listen": "ADDR:PORT", "allow": ["CIDR", ...], "writes": bool},
// and each unit's Modbus unit identifier ("serverId").
#pragma once

#include "host/config/site_model.h"
#include "host/input/json_members.h"
#include "sdk/json.h"

namespace smd {

inline constexpr int kMinServerId = 1;
// 248..255 are reserved by the Modbus application protocol.
inline constexpr int kMaxServerId = 247;

// Reads `value` (the member "modbusServer") into `site.modbus_server`.
void ReadModbusServer(const Json::Value& value, Site& site, FaultLines& faults);

// When the site serves Modbus: gives every unit without a "serverId" its
// position in the site (the first unit of the first bus 1, counting on
// across buses) and checks every identifier is 1..247 and unique. Without
// a server every unit's identifier is 0, whatever is written.
void AssignServerIds(Site& site, FaultLines& faults);

}  // namespace smd
