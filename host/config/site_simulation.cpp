/*
 * Builds the list of simulated slaves for one bus. Faults and alarms given for the whole bus are
 * read first into a common template. Each slave starts as a copy of it, and an entry in "slaves"
 * may then override parts. Without that list, the addresses of the bus's units are simulated.
 */
#include "host/config/site_simulation.h"

#include <map>

#include "host/bus/link_limits.h"
#include "sim/unit_profile.h"

namespace smd {

namespace {

// As ventorq-sim's --fault-delay-ms: beyond any master's time-out.
constexpr int kMaxDelayMs = 60000;
// The largest unsigned 32-bit value, held in 64 bits so that the range check can be done with
// signed numbers.
constexpr std::int64_t kMaxSeed = 0xFFFFFFFF;

// Ties a JSON key to the field it fills, so that one loop reads them all; a new probability needs
// only a row in the table below.
struct ProbabilityMember {
  const char* key;
  double sim::FaultOptions::*field;
};

constexpr ProbabilityMember kProbabilities[] = {
    {"noAnswer", &sim::FaultOptions::no_answer},
    {"badCrc", &sim::FaultOptions::bad_crc},
    {"exception", &sim::FaultOptions::exception},
    {"wrongEcho", &sim::FaultOptions::wrong_echo},
};

// Reads a "faults" object over `faults`: members it leaves out keep their
// value.
void ReadFaults(const Json::Value& value, const std::string& where, sim::FaultOptions& faults,
                FaultLines& lines) {
  MemberReader reader(value, where, lines);
  for (const ProbabilityMember& member : kProbabilities) {
    reader.Number(member.key, 0, 1, faults.*member.field);
  }
  reader.Integer("delayMs", 0, kMaxDelayMs, faults.delay_ms);
  reader.Finish();
}

void ReadAlarms(const Json::Value& value, const std::string& where, std::vector<int>& alarms,
                FaultLines& lines) {
  if (!value.isArray()) {
    AddFault(lines, where, "expected an array of alarm coils, got " + Describe(value));
    return;
  }
  // A list replaces the inherited alarms instead of adding to them, so an empty one gives a slave
  // none. A value that is no array returned above and left them alone.
  alarms.clear();
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    std::int64_t coil = 0;
    if (ReadInteger(value[i], ElementPath(where, i), sim::kFirstAlarmCoil,
                    sim::kFirstAlarmCoil + sim::kAlarmCoilCount - 1, coil, lines)) {
      alarms.push_back(static_cast<int>(coil));
    }
  }
}

// One entry of "slaves": an address, or an object with the address and
// what this slave does differently from the bus's other slaves. False when
// the address is not good.
bool ReadSlave(const Json::Value& value, const std::string& where, SimulatedSlaveSettings& slave,
               FaultLines& lines) {
  std::int64_t address = 0;
  if (!value.isNumeric() && !value.isObject()) {
    AddFault(lines, where, "expected a slave address or an object, got " + Describe(value));
    return false;
  }
  if (value.isNumeric()) {
    if (!ReadInteger(value, where, kMinSlave, kMaxSlave, address, lines)) return false;
    slave.slave = static_cast<int>(address);
    return true;
  }
  MemberReader reader(value, where, lines);
  // Tells only whether the address is usable. Faults in the other members are noted, but do not
  // drop the slave.
  bool good = false;
  if (reader.Require("slave") != nullptr) {
    good = reader.Integer("slave", kMinSlave, kMaxSlave, slave.slave);
  }
  if (const Json::Value* faults = reader.Find("faults")) {
    ReadFaults(*faults, reader.PathOf("faults"), slave.faults, lines);
  }
  if (const Json::Value* alarms = reader.Find("alarms")) {
    ReadAlarms(*alarms, reader.PathOf("alarms"), slave.alarms, lines);
  }
  reader.Finish();
  return good;
}

}  // namespace

// `unit_slaves` matters only when "slaves" is absent; an empty "slaves" array simulates no slave
// at all.
void ReadSimulation(const Json::Value& value, const std::string& where,
                    const std::vector<int>& unit_slaves, SiteBus& bus, FaultLines& faults) {
  MemberReader reader(value, where, faults);
  SimulatedSlaveSettings common;
  if (const Json::Value* bus_faults = reader.Find("faults")) {
    ReadFaults(*bus_faults, reader.PathOf("faults"), common.faults, faults);
  }
  if (const Json::Value* alarms = reader.Find("alarms")) {
    ReadAlarms(*alarms, reader.PathOf("alarms"), common.alarms, faults);
  }
  reader.Flag("lineRate", bus.line_rate);
  reader.Integer("seed", 0, kMaxSeed, bus.seed);
  // Must come before the copies below, which take the line rate and seed from the template. An
  // entry's own "faults" object cannot change these two.
  common.faults.line_rate = bus.line_rate;
  common.faults.seed = bus.seed;

  bus.simulated.clear();
  const Json::Value* slaves = reader.Find("slaves");
  if (slaves == nullptr) {
    for (const int address : unit_slaves) {
      SimulatedSlaveSettings slave = common;
      slave.slave = address;
      bus.simulated.push_back(slave);
    }
  } else if (!slaves->isArray()) {
    AddFault(faults, reader.PathOf("slaves"),
             "expected an array of slave addresses, got " + Describe(*slaves));
  } else {
    std::map<int, std::string> served;  // address -> where it was first given
    for (Json::ArrayIndex i = 0; i < slaves->size(); ++i) {
      const std::string at = ElementPath(reader.PathOf("slaves"), i);
      SimulatedSlaveSettings slave = common;
      if (!ReadSlave((*slaves)[i], at, slave, faults)) continue;  // its fault is noted
      // Emplacing does not overwrite, so `first` still points to the entry that took the address.
      // With [3, {"slave": 3}] the second entry is reported, naming the first, and left out.
      const auto [first, added] = served.emplace(slave.slave, at);
      if (!added) {
        AddFault(faults, at, std::to_string(slave.slave) + " is also " + first->second + "'s");
        continue;
      }
      bus.simulated.push_back(slave);
    }
  }
  reader.Finish();
}

}  // namespace smd
