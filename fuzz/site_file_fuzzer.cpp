// A site file is written by hand: any text is checked, and what passes is
// a site the host can run as it stands. Parsing never throws; a refusal is
// one line per fault, each "where: what"; an accepted site has buses, each
// with units, bus names and data ids unique over the site, slave addresses
// unique per bus and within the link's range, every simulated address
// served once, and a resolved plug-in for every unit.
//
// Input: the site file's text. Names are resolved from a scratch folder
// that holds a ventorq.so, so that the default plug-in is found.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "host/bus/link_limits.h"
#include "host/config/site_file.h"
#include "host/input/config_file.h"

namespace {

// Made at the first input, removed when the fuzzer exits.
class Scratch {
 public:
  Scratch() : folder_("/tmp/site_file_fuzzer." + std::to_string(getpid())) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/ventorq.so") << "resolution only";
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

const std::string& ScratchFolder() {
  static const Scratch scratch;
  return scratch.folder();
}

void CheckFaultLines(const std::vector<std::string>& errors) {
  for (const std::string& line : errors) {
    fuzzing::Require(line.find(": ") != std::string::npos, "a fault says where and what");
    fuzzing::Require(line.find('\n') == std::string::npos, "a fault is one line");
  }
}

void CheckSite(const smd::Site& site) {
  fuzzing::Require(!site.buses.empty(), "a site has buses");
  std::set<std::string> names;
  std::set<std::uint32_t> data_ids;
  for (const smd::SiteBus& bus : site.buses) {
    fuzzing::Require(names.insert(bus.name).second, "bus names are unique");
    fuzzing::Require(!bus.units.empty(), "a bus has units");
    const bool tcp = bus.kind == smd::SiteBus::Kind::kTcp;
    fuzzing::Require(!tcp || (bus.tcp_port >= 1 && bus.tcp_port <= 65535), "a TCP port is good");
    std::set<int> slaves;
    for (const smd::SiteUnit& unit : bus.units) {
      fuzzing::Require(unit.data_id != 0 && data_ids.insert(unit.data_id).second,
                       "data ids are unique over the site");
      fuzzing::Require(slaves.insert(unit.slave).second, "addresses are unique per bus");
      fuzzing::Require(unit.slave >= (tcp ? 0 : smd::kMinSlave) &&
                           unit.slave <= (tcp ? smd::kMaxUnitId : smd::kMaxSlave),
                       "an address is within the link's range");
      fuzzing::Require(!unit.plugin.empty(), "every unit has a plug-in");
      fuzzing::Require(unit.config.isObject(), "a configuration is an object");
      fuzzing::Require(unit.lost_after >= 1, "communication is lost after at least one round");
      fuzzing::Require(unit.interval >= 0 && unit.interval <= smd::kMaxIntervalSeconds,
                       "an interval is within range");
    }
    std::set<int> served;
    for (const smd::SimulatedSlaveSettings& slave : bus.simulated) {
      fuzzing::Require(served.insert(slave.slave).second, "a simulated address is served once");
      fuzzing::Require(slave.faults.seed == bus.seed && slave.faults.line_rate == bus.line_rate,
                       "a simulated slave runs at the bus's pace and seed");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  std::string why;
  if (!smd::ParseJsonObject(text, root, why)) return 0;  // refused as --config is

  smd::SiteLocations where;
  where.program_folder = ScratchFolder();
  smd::Site site;
  std::vector<std::string> errors;
  const bool accepted = smd::ParseSite(root, ScratchFolder(), "fuzz", where, site, errors);
  fuzzing::Require(accepted == errors.empty(), "a site is refused exactly when a fault is noted");
  CheckFaultLines(errors);
  if (accepted) CheckSite(site);
  return 0;
}
