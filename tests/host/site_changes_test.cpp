// What a reload finds changed between the running site and the file read
// again: what stays must stay, what changed must be found, and each change
// is said in one line.
#include "host/config/site_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace smd {
namespace {

// Sets the two numbers that tell units apart and one plugin path, and leaves the rest at its
// defaults. Two units made from the same arguments therefore hold the same settings, and a
// comparison finds only what a test edits afterwards.
SiteUnit Unit(std::uint32_t data_id, int slave) {
  SiteUnit unit;
  unit.data_id = data_id;
  unit.slave = slave;
  unit.plugin = "/usr/lib/ventorq.so";
  return unit;
}

// Two buses: a serial line with units 11 and 12, a gateway with unit 21.
Site Running() {
  // Built anew on each call, so a test can take one copy as the running site and edit another
  // without touching the first. The tests reach into it by position: `buses[0]` is "usb" with
  // units 11 and 12, `buses[1]` is "gw" with unit 21. Reordering or adding entries here shifts
  // what their edits hit.
  Site site;
  site.name = "plant";
  site.history = "/var/lib/smdhost/history.db";
  SiteBus serial;
  serial.name = "usb";
  serial.serial.device = "/dev/ttyUSB0";
  serial.units = {Unit(11, 1), Unit(12, 2)};
  SiteBus tcp;
  tcp.name = "gw";
  tcp.kind = SiteBus::Kind::kTcp;
  tcp.tcp_host = "10.0.0.5";
  tcp.tcp_port = 502;
  // The answer time-out is left at its default, which the time-out case below expects to be
  // reported as 500 ms.
  tcp.units = {Unit(21, 1)};
  site.buses = {serial, tcp};
  return site;
}

TEST(SiteChangesTest, EachEditIsFoundAndSaidOnce) {
  struct Case {
    const char* edit;
    std::function<void(Site&)> apply;
    // The expected lines, compared whole and in order; empty means that the comparison must find
    // nothing at all.
    std::vector<std::string> lines;
    // Kept apart from the lines because some edits are reported yet leave the units alone, such as
    // a new time-out or history path.
    bool units_changed;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Site&) {}, {}, false},
      {"a unit added",
       [](Site& s) { s.buses[0].units.push_back(Unit(13, 3)); },
       {"bus usb: unit 13 added"},
       true},
      {"a unit removed",
       [](Site& s) { s.buses[0].units.erase(s.buses[0].units.begin()); },
       {"bus usb: unit 11 removed; its alarms cleared"},
       true},
      {"a unit's interval",
       [](Site& s) { s.buses[0].units[1].interval = 5; },
       {"bus usb: unit 12 changed; polled anew"},
       true},
      {"a unit's configuration",
       [](Site& s) { s.buses[1].units[0].config["x"] = 1; },
       {"bus gw: unit 21 changed; polled anew"},
       true},
      {"a unit's limits",
       [](Site& s) {
         s.buses[0].units[0].limits["return_temperature_set_point"] = {18, 27};
       },
       {"bus usb: unit 11 changed; polled anew"},
       true},
      {"a unit moved to another bus",
       [](Site& s) {
         // Copied to the gateway before `pop_back` destroys the original. Unit 12 keeps its data
         // id and slave number, so the bus is all that differs, and the move is told as a removal
         // on one bus and an addition on the other.
         s.buses[1].units.push_back(s.buses[0].units[1]);
         s.buses[0].units.pop_back();
       },
       {"bus usb: unit 12 removed; its alarms cleared", "bus gw: unit 12 added"},
       true},
      {"the answer time-out alone",
       [](Site& s) { s.buses[1].timeout_ms = 800; },
       {"bus gw: answer time-out now 800 ms (was 500 ms)"},
       false},
      {"the serial line",
       [](Site& s) { s.buses[0].serial.device = "/dev/ttyUSB1"; },
       {"bus usb: link changed; reopened and its units polled anew"},
       true},
      {"the character format",
       [](Site& s) { s.buses[0].serial.format.baud = 19200; },
       {"bus usb: link changed; reopened and its units polled anew"},
       true},
      {"the gateway's port",
       [](Site& s) { s.buses[1].tcp_port = 5020; },
       {"bus gw: link changed; reopened and its units polled anew"},
       true},
      {"a bus renamed",
       [](Site& s) { s.buses[1].name = "lan"; },
       {"bus gw: removed; its units are no longer polled", "bus lan: added; polling starts"},
       true},
      {"the history and the events file",
       [](Site& s) {
         s.history = "/tmp/other.db";
         s.events = "/tmp/events.jsonl";
       },
       {"\"history\" changed; it takes effect at the next start",
        "\"events\" changed; it takes effect at the next start"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    const Site running = Running();
    Site next = Running();
    c.apply(next);
    const SiteChanges changes = CompareSites(running, next);
    EXPECT_EQ(DescribeChanges(changes, running, next), c.lines);
    EXPECT_EQ(changes.units_changed(), c.units_changed);
    // Ties the flag to the text: a change found but not described fails here, and so does a line
    // without a change.
    EXPECT_EQ(changes.any(), !c.lines.empty());
  }
}

TEST(SiteChangesTest, ClientsFollowTheirOwnSettingsOnly) {
  const Site running = Running();
  Site next = Running();
  next.http_listen = "127.0.0.1:8080";
  next.mqtt = MqttSettings{};
  SiteChanges changes = CompareSites(running, next);
  EXPECT_TRUE(changes.http_changed);
  EXPECT_TRUE(changes.mqtt_changed);
  EXPECT_TRUE(changes.any());
  EXPECT_FALSE(changes.units_changed());

  Site named = Running();
  // The data id stays 11, so this is a change to a known unit, not a removal and an addition. The
  // expected line carries the new name, which only the edited site holds.
  named.buses[0].units[0].name = "CRAC-1";
  changes = CompareSites(running, named);
  EXPECT_FALSE(changes.http_changed);
  EXPECT_FALSE(changes.mqtt_changed);
  EXPECT_EQ(DescribeChanges(changes, running, named),
            std::vector<std::string>{"bus usb: unit 11 \"CRAC-1\" changed; polled anew"});
}

TEST(SiteChangesTest, TheAppliedSiteKeepsWhatWaitsForTheNextStart) {
  const Site running = Running();
  Site next = Running();
  next.history = "/tmp/other.db";
  next.keep_days = 90;
  next.audit_keep_days = 365;
  // The one edit here that applies at once, set beside three that must wait.
  next.buses[0].units.push_back(Unit(13, 3));
  const Site applied = AppliedSite(running, next);
  EXPECT_EQ(applied.history, running.history);
  EXPECT_EQ(applied.keep_days, running.keep_days);
  EXPECT_EQ(applied.audit_keep_days, running.audit_keep_days);
  ASSERT_EQ(applied.buses[0].units.size(), 3u);
  // Compared again, only what waits is still a change.
  const SiteChanges again = CompareSites(applied, next);
  // Unit 13 is already in the applied site, so no bus differs any more. The three held-back
  // settings still differ from the file; had `AppliedSite` taken them over, this second comparison
  // would no longer report them as waiting.
  EXPECT_TRUE(again.buses.empty());
  EXPECT_EQ(again.at_next_start,
            (std::vector<std::string>{"history", "keepDays", "auditKeepDays"}));
}

}  // namespace
}  // namespace smd
