/*
 * Reads the settings of the site's Modbus server and gives each unit the identifier it answers to
 * there. ReadModbusServer stores the settings in the site, and AssignServerIds takes their
 * presence as the sign that identifiers are needed, so it has to run after both that member and
 * the buses have been read.
 */
#include "host/config/site_modbus_server.h"

#include <map>

#include "modbus/host_port.h"

namespace smd {

void ReadModbusServer(const Json::Value& value, Site& site, FaultLines& faults) {
  MemberReader reader(value, "modbusServer", faults);
  ModbusServerSettings settings;
  std::string listen = kDefaultModbusListen;
  if (reader.Text("listen", listen)) {
    std::string why;
    if (!ParseListenAddress(listen, settings.host, settings.port, why)) {
      AddFault(faults, reader.PathOf("listen"), why);
    }
  } else {
    std::string why;
    // Reached when "listen" is absent or not usable text: host and port then come from the default
    // address.
    ParseListenAddress(kDefaultModbusListen, settings.host, settings.port, why);
  }
  if (const Json::Value* allow = reader.Find("allow")) {
    // A given "allow" replaces the default ranges instead of adding to them. The two lists are
    // filled together below, so the same index means the same range and its text.
    settings.allow.clear();
    settings.allow_text.clear();
    if (!allow->isArray()) {
      AddFault(faults, reader.PathOf("allow"),
               "expected an array of address ranges, got " + Describe(*allow));
    }
    for (Json::ArrayIndex i = 0; allow->isArray() && i < allow->size(); ++i) {
      const Json::Value& item = (*allow)[i];
      const std::string where = ElementPath(reader.PathOf("allow"), i);
      AddressRange range;
      std::string why;
      if (!item.isString()) {
        AddFault(faults, where,
                 "expected an address range such as \"10.0.0.0/8\", got " + Describe(item));
      } else if (!ParseAddressRange(item.asString(), range, why)) {
        AddFault(faults, where, why);
      } else {
        settings.allow.push_back(range);
        settings.allow_text.push_back(item.asString());
      }
    }
  }
  reader.Flag("writes", settings.writes);
  reader.Finish();
  // Stored even when faults were noted, so the units' identifiers are still checked and their
  // faults reported in the same pass.
  site.modbus_server = std::move(settings);
}

void AssignServerIds(Site& site, FaultLines& faults) {
  // Without a server a unit has no identifier: a position that moves when
  // another unit leaves changes nothing then.
  if (!site.modbus_server) {
    for (SiteBus& bus : site.buses) {
      for (SiteUnit& unit : bus.units) unit.server_id = 0;
    }
    return;
  }
  std::map<int, std::string> taken;  // identifier -> the unit first with it
  int position = 0;
  for (std::size_t b = 0; b < site.buses.size(); ++b) {
    SiteBus& bus = site.buses[b];
    for (std::size_t u = 0; u < bus.units.size(); ++u) {
      SiteUnit& unit = bus.units[u];
      // Units with a written identifier are counted too. Of three units where the second says 10,
      // the identifiers are 1, 10 and 3.
      ++position;
      const bool written = unit.server_id != 0;
      if (!written) unit.server_id = position;
      const std::string where = ElementPath(ElementPath("buses", b) + ".units", u);
      // A 248th unit without a "serverId" would get 248 and ends here. It is not entered in the
      // map, so it cannot cause a second fault as a duplicate.
      if (unit.server_id > kMaxServerId) {
        AddFault(faults, where,
                 "its position " + std::to_string(position) +
                     " is no Modbus unit identifier (1..247): give it a \"serverId\"");
        continue;
      }
      // The first unit keeps the identifier and the later one gets the fault. If the first unit
      // says 2, the second, with nothing written, takes its position 2 and collides.
      const auto [first, added] = taken.emplace(unit.server_id, where);
      if (!added) {
        const std::string said = std::to_string(unit.server_id) + " is also " + first->second +
                                 "'s Modbus unit identifier";
        // A position was not written anywhere, so the fault then points at the unit itself and not
        // at a "serverId" the file does not have.
        AddFault(faults, written ? MemberPath(where, "serverId") : where,
                 written ? said : "its position " + said);
      }
    }
  }
}

}  // namespace smd
