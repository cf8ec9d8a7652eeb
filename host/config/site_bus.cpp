/*
 * Reads one bus entry of a site into the model, noting faults as it goes instead of stopping at
 * the first, so one pass can report several. ReadBus settles the link kind first, because it
 * decides whether line settings are allowed and which slave addresses are valid. Defaults flow
 * downwards by copy, from site to bus to unit, each level overriding its own copy. The units come
 * before the simulation, which needs the addresses they poll.
 */
#include "host/config/site_bus.h"

#include <filesystem>
#include <iterator>
#include <limits>
#include <map>

#include "host/bus/link_limits.h"
#include "host/bus/lost_after.h"
#include "host/config/site_paths.h"
#include "host/config/site_simulation.h"
#include "host/config/site_trends.h"
#include "host/config/unit_name.h"
#include "host/input/config_file.h"
#include "modbus/character_format.h"
#include "modbus/host_port.h"

namespace smd {

namespace {

constexpr std::int64_t kMaxDataId = 0xFFFFFFFF;  // the host's data ids are 32 bits
constexpr int kMinTimeoutMs = 1;

// The members that give a bus its link; exactly one of them is wanted.
constexpr const char* kLinkMembers[] = {"serial", "tcp", "simulate"};
// Matched to kLinkMembers by position: ReadLinkKind uses one index for both arrays, so an entry
// added or moved in one must be added or moved in the other.
constexpr SiteBus::Kind kLinkKinds[] = {SiteBus::Kind::kSerial, SiteBus::Kind::kTcp,
                                        SiteBus::Kind::kSimulate};
// The character format of a serial line; a TCP bus has none.
constexpr const char* kLineMembers[] = {"baud", "parity", "dataBits", "stopBits"};

// "config": the object itself, or the name of a file holding it.
void ReadUnitConfig(MemberReader& reader, const BusDefaults& defaults, SiteUnit& unit) {
  const Json::Value* config = reader.Find("config");
  if (config == nullptr) return;
  const std::string where = reader.PathOf("config");
  if (config->isObject()) {
    unit.config = *config;
  } else if (config->isString() && !config->asString().empty()) {
    // A file name is resolved against the site's folder held in the defaults.
    const std::string path = BesideSite(defaults.folders.site, config->asString());
    std::string why;
    if (!ReadJsonObjectFile(path, unit.config, why)) {
      AddFault(reader.faults(), where, ShownName(path) + ": " + why);
      return;
    }
  } else {
    AddFault(reader.faults(), where,
             "expected an object or the name of a JSON file, got " + Describe(*config));
    return;
  }
  std::string why;
  // Runs for an inline object and a loaded file alike. The early returns above skip it, and the
  // unit then keeps the lost_after it was constructed with.
  if (!ReadLostAfter(unit.config, unit.lost_after, why)) AddFault(reader.faults(), where, why);
}

// "name" or "location": words for people, on one line.
void ReadUnitWords(MemberReader& reader, const std::string& key, std::string& out) {
  std::string text, why;
  if (!reader.Text(key, text)) return;
  if (CheckUnitWords(text, why)) {
    out = std::move(text);
  } else {
    AddFault(reader.faults(), reader.PathOf(key), why);
  }
}

// False when the unit's slave address is given but not good: it then takes
// part in no comparison with the others.
bool ReadUnit(const Json::Value& value, const std::string& where, int min_slave, int max_slave,
              const BusDefaults& defaults, SiteUnit& unit, FaultLines& faults) {
  MemberReader reader(value, where, faults);
  unit.interval = defaults.interval;
  if (reader.Require("dataId") != nullptr) reader.Integer("dataId", 1, kMaxDataId, unit.data_id);
  // A missing slave counts as good and leaves the address SiteUnit starts with, so two units that
  // both omit it are reported as sharing one.
  const bool slave_good =
      reader.Find("slave") == nullptr || reader.Integer("slave", min_slave, max_slave, unit.slave);
  reader.Integer("serverId", 1, 247, unit.server_id);  // checked with the site's others
  ReadUnitWords(reader, "name", unit.name);
  ReadUnitWords(reader, "location", unit.location);
  std::string plugin = defaults.plugin;
  const bool own_plugin = reader.Text("plugin", plugin);
  // Skipped when the unit names no plug-in and the default was cleared: that fault is already
  // noted, and the unit's plug-in stays unset.
  if (own_plugin || !plugin.empty()) {
    std::string why;
    if (!ResolvePlugin(plugin, defaults.folders, unit.plugin, why)) {
      AddFault(faults, reader.PathOf("plugin"), why);
    }
  }
  reader.Number("interval", 0, kMaxIntervalSeconds, unit.interval);
  // Applied after the unit's own interval is read, so the override wins while a bad value in the
  // file is still looked at.
  if (defaults.interval_override) unit.interval = *defaults.interval_override;
  unit.trends = defaults.trends;
  unit.trend_period = defaults.trend_period;
  ReadTrends(reader, unit.trends, unit.trend_period);
  const UnitType* type = TypeOfPluginPath(unit.plugin);
  // The site's limits fit only the type they were read for. A unit of another type starts from its
  // type's own, and ReadLimits then puts the unit's members on top. With no known type,
  // unit.limits is left as it was.
  if (type != nullptr)
    unit.limits = type == defaults.limits_type ? defaults.limits : TypeLimits(*type);
  ReadLimits(reader, type, unit.limits);
  ReadUnitConfig(reader, defaults, unit);
  reader.Finish();
  return slave_good && value.isObject();
}

// Which of serial, tcp and simulate the bus gives; false (noted) unless
// exactly one.
bool ReadLinkKind(MemberReader& reader, SiteBus::Kind& kind) {
  std::string given;
  int count = 0;
  for (std::size_t i = 0; i < std::size(kLinkMembers); ++i) {
    if (reader.Find(kLinkMembers[i]) == nullptr) continue;
    given += (count > 0 ? " and " : "") + std::string(kLinkMembers[i]);
    // With several links given this holds the last one found, so callers must not use the kind
    // when the result is false.
    kind = kLinkKinds[i];
    ++count;
  }
  if (count == 1) return true;
  AddFault(reader.faults(), reader.where(),
           count == 0 ? "no link: give one of serial, tcp, simulate"
                      : given + " given together: give only one of serial, tcp, simulate");
  return false;
}

void ReadLine(MemberReader& reader, CharacterFormat& format) {
  std::string why;
  // CheckBaud runs only on a value Integer accepted, so one bad baud isn't reported twice.
  if (reader.Integer("baud", 0, std::numeric_limits<int>::max(), format.baud) &&
      !CheckBaud(format.baud, why)) {
    AddFault(reader.faults(), reader.PathOf("baud"), why);
  }
  std::string parity;
  if (reader.Text("parity", parity) && !ParseParity(parity, format.parity)) {
    AddFault(reader.faults(), reader.PathOf("parity"),
             "expected \"N\", \"E\" or \"O\", got " + Describe(Json::Value(parity)));
  }
  reader.Integer("dataBits", kDataBitsChoices.front(), kDataBitsChoices.back(), format.data_bits);
  reader.Integer("stopBits", kStopBitsChoices.front(), kStopBitsChoices.back(), format.stop_bits);
}

// The bus's "units"; returns the addresses they poll, each once.
std::vector<int> ReadUnits(MemberReader& reader, int min_slave, int max_slave,
                           const BusDefaults& defaults, SiteBus& bus) {
  std::vector<int> unit_slaves;
  const Json::Value* units = reader.Require("units");
  if (units == nullptr) return unit_slaves;
  const std::string units_where = reader.PathOf("units");
  if (!units->isArray()) {
    AddFault(reader.faults(), units_where, "expected an array of units, got " + Describe(*units));
    return unit_slaves;
  }
  if (units->empty()) AddFault(reader.faults(), units_where, "a bus needs at least one unit");
  std::map<int, std::string> slaves;  // address -> the unit first at it
  for (Json::ArrayIndex i = 0; i < units->size(); ++i) {
    const std::string at = ElementPath(units_where, i);
    SiteUnit unit;
    if (ReadUnit((*units)[i], at, min_slave, max_slave, defaults, unit, reader.faults())) {
      // emplace keeps the first unit at an address. With three units at 5, the second and third
      // are each reported against the first, and 5 is returned once.
      const auto [first, added] = slaves.emplace(unit.slave, at);
      if (added) {
        unit_slaves.push_back(unit.slave);
      } else {
        AddFault(reader.faults(), MemberPath(at, "slave"),
                 std::to_string(unit.slave) + " is also " + first->second + "'s");
      }
    }
    // Units with faults are kept too, so positions in bus.units match those in the file's array.
    bus.units.push_back(std::move(unit));
  }
  return unit_slaves;
}

}  // namespace

const UnitType* TypeOfPluginPath(const std::string& plugin) {
  if (plugin.empty()) return nullptr;
  // Only the file name is compared, so a resolved path and a bare name give the same type.
  return UnitTypeOfPlugin(std::filesystem::path(plugin).filename().string());
}

void ReadDefaultPlugin(MemberReader& reader, BusDefaults& defaults) {
  std::string name;
  if (!reader.Text("plugin", name)) {
    // Given but not good: its units take none rather than another's.
    if (reader.Find("plugin") != nullptr) defaults.plugin.clear();
    return;
  }
  std::string why;
  if (!ResolvePlugin(name, defaults.folders, defaults.plugin, why)) {
    // Cleared so that the units naming no plug-in of their own skip resolving, instead of
    // repeating this fault once per unit.
    defaults.plugin.clear();
    AddFault(reader.faults(), reader.PathOf("plugin"), why);
  }
}

void ReadBus(const Json::Value& value, const std::string& where, std::size_t index,
             const BusDefaults& site_defaults, SiteBus& bus, FaultLines& faults) {
  MemberReader reader(value, where, faults);
  // Index 0 becomes "bus1"; the name stands unless the entry gives its own.
  bus.name = "bus" + std::to_string(index + 1);
  reader.Text("name", bus.name);
  // A copy, so a plug-in named by this bus doesn't carry over to the next one. The limits and
  // their type stay the site's, which is why ReadUnit compares types.
  BusDefaults defaults = site_defaults;
  ReadDefaultPlugin(reader, defaults);
  // When this is false bus.kind may be unset or misleading, so each later use of it is guarded by
  // link_known. The bus is then read as if it were not TCP: line settings are accepted and the
  // serial address range applies, so the remaining members still get checked.
  const bool link_known = value.isObject() && ReadLinkKind(reader, bus.kind);

  const bool tcp = link_known && bus.kind == SiteBus::Kind::kTcp;
  if (link_known && bus.kind == SiteBus::Kind::kSerial) reader.Text("serial", bus.serial.device);
  if (tcp) {
    std::string peer;
    std::string why;
    if (reader.Text("tcp", peer) && !ParseHostPort(peer, bus.tcp_host, bus.tcp_port, why)) {
      AddFault(faults, reader.PathOf("tcp"), why + ", got " + Describe(Json::Value(peer)));
    }
    for (const char* member : kLineMembers) {
      if (reader.Find(member) != nullptr) {
        AddFault(faults, reader.PathOf(member), "a tcp bus has no serial line settings");
      }
    }
  } else {
    // Simulated buses take line settings as well; only TCP refuses them.
    ReadLine(reader, bus.serial.format);
  }
  reader.Integer("timeoutMs", kMinTimeoutMs, kMaxTimeoutMs, bus.timeout_ms);

  // A TCP unit identifier is a byte, and gateways use 0 and 255 too; on a
  // serial line 0 is broadcast, which nothing answers.
  const int min_slave = tcp ? 0 : kMinSlave;
  const int max_slave = tcp ? kMaxUnitId : kMaxSlave;
  const std::vector<int> unit_slaves = ReadUnits(reader, min_slave, max_slave, defaults, bus);

  if (link_known && bus.kind == SiteBus::Kind::kSimulate) {
    // Find can't give null here: the kind is kSimulate with link_known true only when ReadLinkKind
    // found that member.
    ReadSimulation(*reader.Find("simulate"), reader.PathOf("simulate"), unit_slaves, bus, faults);
  }
  reader.Finish();
}

}  // namespace smd
