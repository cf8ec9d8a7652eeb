/*
 * Copies the checked command-line options into one unit, then moves the unit into a bus and the
 * bus into a site as each is filled.
 */
#include "host/app/single_unit_site.h"

#include <utility>

namespace smd {

namespace {

SiteBus::Kind KindOf(const HostOptions& o) {
  // Simulation goes before a TCP address: with both given, the bus is simulated.
  if (o.simulate) return SiteBus::Kind::kSimulate;
  return o.tcp.empty() ? SiteBus::Kind::kSerial : SiteBus::Kind::kTcp;
}

}  // namespace

Site SingleUnitSite(const HostOptions& o) {
  SiteUnit unit;
  unit.data_id = o.data_id;
  unit.slave = o.slave;
  unit.plugin = o.plugin;
  unit.interval = o.interval;
  unit.config = o.config;
  unit.lost_after = o.lost_after;

  SiteBus bus;
  bus.name = "command-line";
  bus.kind = KindOf(o);
  bus.serial = {o.serial, o.format};
  bus.tcp_host = o.tcp_host;
  bus.tcp_port = o.tcp_port;
  bus.timeout_ms = o.timeout_ms;
  // The simulated slave answers at the unit's own address; the bus repeats its line rate and seed
  // so both agree.
  if (o.simulate) {
    bus.simulated.push_back({o.slave, o.sim.faults, o.sim.alarms});
    bus.line_rate = o.sim.faults.line_rate;
    bus.seed = o.sim.faults.seed;
  }
  bus.units.push_back(std::move(unit));

  Site site;
  site.events = o.events_path;
  site.history = o.history_path;
  site.buses.push_back(std::move(bus));
  return site;
}

}  // namespace smd
