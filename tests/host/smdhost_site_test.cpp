// smdhost --site run as a process: a site of simulated units on a
// pseudo-terminal bus and on a TCP bus served by ventorq-sim, each unit's
// events and history rows its own; a run of --rounds that ends by itself;
// and what is refused beside a site before anything is written.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "history_query.h"
#include "host/history/history_time.h"
#include "host_test_support.h"
#include "support/ports.h"
#include "support/sim_process.h"

namespace {

using host_test::Exit;
using host_test::HostProcess;
using host_test::Query;
using host_test::ReadEvents;
using host_test::Rows;
using host_test::RunHost;
using host_test::TempPath;
using host_test::WriteFile;

// In the record's hex: alarm_bits[coil] sits after the device id (4 bytes),
// the output states (12) and eleven 16-bit readings (22).
constexpr std::size_t kAlarmBitsOffset = 38;
std::string AlarmByte(const std::string& hex, int coil) {
  return hex.substr(2 * (kAlarmBitsOffset + static_cast<std::size_t>(coil)), 2);
}

// The data id as the record's first four bytes carry it, little-endian.
std::string DeviceIdHex(std::uint32_t id) {
  return host_test::Hex({static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                         static_cast<unsigned char>(id >> 16),
                         static_cast<unsigned char>(id >> 24)});
}

// An RTU frame's CRC (Modbus over Serial Line, 6.2.2): over every byte
// before it, sent low byte first.
bool CrcIsGood(const std::vector<unsigned char>& frame) {
  if (frame.size() < 4) return false;
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i + 2 < frame.size(); ++i) {
    crc ^= frame[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

std::filesystem::path SiteFolder() { return host_test::TempFolder("site"); }

// Waits (bounded) until every device of `records_each` has published that
// many records and every device of `lost` has raised communication lost.
bool WaitForEvents(const std::string& path, const std::set<int>& records_each, int records,
                   const std::set<int>& lost) {
  return host_test::Eventually(
      [&] {
        std::map<int, int> seen_records;
        std::set<int> seen_lost;
        for (const Json::Value& e : ReadEvents(path, /*while_written=*/true)) {
          const int device = e["device"].asInt();
          if (e["event"].asString() == "record") ++seen_records[device];
          if (e["id"].asString() == "communication-lost") seen_lost.insert(device);
        }
        bool enough = seen_lost == lost;
        for (const int device : records_each) enough = enough && seen_records[device] >= records;
        return enough;
      },
      std::chrono::seconds(120));
}

struct UnitExpectation {
  int device;
  const char* bus;
  int slave;
  bool answers;          // false: no slave at its address
  bool faulty;           // its slave answers some requests with an exception
  int raised_coil;       // the alarm coil its slave has raised; -1: none
  const char* alarm_id;  // the alarm event that coil gives
};

// One site, two buses. "rs485": simulated units on a pseudo-terminal at
// slaves 1..3 (2 with alarm coil 19 raised, 3 answering some requests with an
// exception), and a unit at 9 that nothing answers. "lan": ventorq-sim over
// TCP serving unit ids 4 and 5, both with coil 16 raised. Each event line and
// history row must be its own unit's: its data id, bus, record bytes and
// alarms; the dead unit's are only errors and its communication lost.
TEST(SmdhostSiteTest, EveryUnitsEventsAndHistoryAreItsOwn) {
  test_support::SimOnTcp tcp_units({"--slaves", "4,5", "--alarm", "16"});
  ASSERT_GT(tcp_units.port(), 0) << tcp_units.listening_line();

  const UnitExpectation kUnits[] = {
      {11, "rs485", 1, true, false, -1, nullptr},
      {12, "rs485", 2, true, false, 19, "602400101013"},
      {13, "rs485", 3, true, true, -1, nullptr},
      {14, "rs485", 9, false, false, -1, nullptr},
      {21, "lan", 4, true, false, 16, "602400101010"},
      {22, "lan", 5, true, false, 16, "602400101010"},
  };
  const std::filesystem::path folder = SiteFolder();
  // The faulty unit fails many rounds, some in a row: it is not to be taken
  // for lost, so that communication lost is the dead unit's alone.
  const std::string site = WriteFile(folder / "plant.json", R"({
    "name": "plant", "events": "events.jsonl", "history": "history.db", "interval": 0,
    "buses": [
      {"name": "rs485", "timeoutMs": 500,
       "simulate": {"slaves": [1, {"slave": 2, "alarms": [19]},
                               {"slave": 3, "faults": {"exception": 0.05}}], "seed": 7},
       "units": [{"dataId": 11, "slave": 1}, {"dataId": 12, "slave": 2},
                 {"dataId": 13, "slave": 3, "config": {"host": {"communicationLostAfter": 1000}}},
                 {"dataId": 14, "slave": 9}]},
      {"name": "lan", "tcp": ")" + tcp_units.address() + R"(", "timeoutMs": 2000,
       "units": [{"dataId": 21, "slave": 4}, {"dataId": 22, "slave": 5}]}
    ]})");
  const std::string events_path = (folder / "events.jsonl").string();
  const std::string history_path = (folder / "history.db").string();

  HostProcess host({"--site", site, "--verbose"});
  constexpr int kRecordsEach = 3;
  const bool enough = WaitForEvents(events_path, {11, 12, 13, 21, 22}, kRecordsEach, {14});
  const Exit exit = host.Finish(SIGTERM);
  ASSERT_TRUE(enough) << exit.err;
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;

  std::map<int, std::vector<std::string>> records;  // by device, in order
  std::map<int, std::set<std::pair<std::string, bool>>> alarms;
  std::map<int, int> errors;
  for (const Json::Value& e : ReadEvents(events_path)) {
    const int device = e["device"].asInt();
    const auto unit =
        std::find_if(std::begin(kUnits), std::end(kUnits),
                     [device](const UnitExpectation& u) { return u.device == device; });
    ASSERT_NE(unit, std::end(kUnits)) << e.toStyledString();
    EXPECT_EQ(e["bus"].asString(), unit->bus) << e.toStyledString();
    const std::string kind = e["event"].asString();
    if (kind == "record") records[device].push_back(e["hex"].asString());
    if (kind == "alarm") alarms[device].insert({e["id"].asString(), e["active"].asBool()});
    // A time-out says only that an answer came late, as it may on a
    // loaded machine; any other failure of a unit that answers would be
    // another unit's answer taken for its own.
    const bool late = e["message"].asString().find("timed out") != std::string::npos;
    if (kind == "error" && !late) ++errors[device];
  }

  for (const UnitExpectation& unit : kUnits) {
    SCOPED_TRACE("unit " + std::to_string(unit.device));
    std::set<std::pair<std::string, bool>> expected_alarms;
    if (unit.alarm_id != nullptr) expected_alarms.insert({unit.alarm_id, true});
    if (!unit.answers) expected_alarms.insert({"communication-lost", true});
    EXPECT_EQ(alarms[unit.device], expected_alarms);
    if (unit.answers) {
      EXPECT_GE(records[unit.device].size(), static_cast<std::size_t>(kRecordsEach));
    } else {
      EXPECT_TRUE(records[unit.device].empty());
    }
    // Only the faulty unit fails requests by more than lateness.
    EXPECT_EQ(errors[unit.device] > 0, unit.faulty) << errors[unit.device];
    for (const std::string& hex : records[unit.device]) {
      ASSERT_EQ(hex.size(), 2u * 281u);
      EXPECT_EQ(hex.substr(0, 8), DeviceIdHex(unit.device));
      for (const int coil : {16, 19}) {
        EXPECT_EQ(AlarmByte(hex, coil), coil == unit.raised_coil ? "01" : "00") << coil;
      }
    }
    // The history holds what the events file holds, unit by unit.
    Rows saved;
    for (const std::string& hex : records[unit.device]) saved.push_back({hex});
    EXPECT_EQ(Query(history_path, "SELECT lower(hex(data)) FROM records WHERE device = " +
                                      std::to_string(unit.device) + " ORDER BY id"),
              saved);
    Rows alarm_rows;
    for (const auto& [id, active] : expected_alarms) alarm_rows.push_back({id, active ? "1" : "0"});
    EXPECT_EQ(Query(history_path, "SELECT alarm_id, active FROM alarms WHERE device = " +
                                      std::to_string(unit.device) + " ORDER BY alarm_id"),
              alarm_rows);

    // What a person watching reads, each line under its unit's label.
    const std::string label = "unit " + std::to_string(unit.device) + " (" + unit.bus + " slave " +
                              std::to_string(unit.slave) + "): ";
    EXPECT_EQ(exit.err.find(label + "communication lost") != std::string::npos, !unit.answers)
        << exit.err;
    if (unit.answers) {
      EXPECT_NE(exit.err.find(label + "round "), std::string::npos) << exit.err;
    }
    const std::string summary = "smdhost:   unit " + std::to_string(unit.device) + " slave " +
                                std::to_string(unit.slave) + ": ";
    EXPECT_NE(exit.err.find(summary), std::string::npos) << exit.err;
  }
  EXPECT_NE(exit.err.find("unit 12 (rs485 slave 2): alarm 滤网压差报警 raised"), std::string::npos)
      << exit.err;
  EXPECT_EQ(Query(history_path,
                  "SELECT count(*) FROM records WHERE device NOT IN "
                  "(11, 12, 13, 21, 22)"),
            (Rows{{"0"}}));
  const std::string plugin = Query(history_path, "SELECT plugin FROM units LIMIT 1").at(0).at(0);
  EXPECT_EQ(std::filesystem::path(plugin).filename(), "ventorq.so");
  EXPECT_EQ(Query(history_path, "SELECT device, site, bus, slave FROM units ORDER BY device"),
            (Rows{{"11", "plant", "rs485", "1"},
                  {"12", "plant", "rs485", "2"},
                  {"13", "plant", "rs485", "3"},
                  {"14", "plant", "rs485", "9"},
                  {"21", "plant", "lan", "4"},
                  {"22", "plant", "lan", "5"}}));
  EXPECT_EQ(Query(history_path, "SELECT count(DISTINCT plugin) FROM units"), (Rows{{"1"}}));
  for (const char* line : {"smdhost: bus rs485 (", "smdhost: bus lan (",
                           "smdhost: site plant: 6 units on 2 buses, "}) {
    EXPECT_NE(exit.err.find(line), std::string::npos) << line << " in " << exit.err;
  }
  EXPECT_EQ(tcp_units.Finish(SIGTERM).status, 0);
}

// --rounds counts per unit: the run ends by itself once every unit has
// completed them, each unit exactly that many. Names in the site file are
// taken from its folder, and a site without "name" is named after its file.
TEST(SmdhostSiteTest, RoundsEndTheRunOnceEveryUnitCompletedThem) {
  const std::filesystem::path folder = SiteFolder();
  const std::string site = WriteFile(folder / "hall.json", R"({
    "events": "out/events.jsonl",
    "buses": [
      {"name": "east", "simulate": {}, "units": [{"dataId": 1, "slave": 1}, {"dataId": 2, "slave": 2}]},
      {"name": "west", "simulate": {}, "units": [{"dataId": 3}]}
    ]})");
  std::filesystem::create_directories(folder / "out");
  const Exit exit = RunHost({"--site", site, "--rounds", "3", "--interval", "0"});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;

  std::map<int, int> records;
  for (const Json::Value& e : ReadEvents((folder / "out" / "events.jsonl").string())) {
    if (e["event"].asString() == "record") ++records[e["device"].asInt()];
  }
  EXPECT_EQ(records, (std::map<int, int>{{1, 3}, {2, 3}, {3, 3}}));

  // Several units: no line per round without --verbose. A round a busy
  // machine answered too late fails and is polled again: the counts of
  // completed rounds hold whatever failed.
  EXPECT_EQ(exit.err.find("): round "), std::string::npos) << exit.err;
  const char* const kSummary[] = {
      "smdhost: bus east (",
      "smdhost:   unit 1 slave 1: 3 rounds completed, ",
      "smdhost:   unit 2 slave 2: 3 rounds completed, ",
      "smdhost: bus west (",
      "smdhost:   unit 3 slave 1: 3 rounds completed, ",
      "smdhost: site hall: 3 units on 2 buses, 9 rounds completed, ",
  };
  std::size_t after = 0;
  for (const char* line : kSummary) {
    SCOPED_TRACE(line);
    const std::size_t at = exit.err.find(line, after);
    ASSERT_NE(at, std::string::npos) << exit.err;
    after = at;  // in this order
  }
}

// A site keeps trends of its units' snapshots: with a period of a second
// and rounds a second apart, every completed round samples the five members
// the unit type names when the site names none, with the simulated unit's
// values.
TEST(SmdhostSiteTest, HistoryKeepsTheDefaultTrendsOfTheSimulatedUnit) {
  const std::filesystem::path folder = SiteFolder();
  const std::string site = WriteFile(folder / "room.json", R"({
    "history": "history.db", "trendPeriod": 1,
    "buses": [{"name": "bench", "simulate": {}, "units": [{"dataId": 7}]}]})");
  const Exit exit = RunHost({"--site", site, "--rounds", "3"});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;

  const std::string history = (folder / "history.db").string();
  EXPECT_EQ(Query(history,
                  "SELECT key, count(*), min(value), max(value) FROM trends WHERE device = 7"
                  " GROUP BY key ORDER BY key"),
            (Rows{{"回风温度", "3", "24.0", "24.0"},
                  {"回风温度设定", "3", "24.0", "24.0"},
                  {"回风湿度", "3", "50.0", "50.0"},
                  {"回风湿度设定", "3", "50.0", "50.0"},
                  {"送风温度", "3", "18.0", "18.0"}}));
  EXPECT_EQ(Query(history, "SELECT count(*) FROM trends WHERE device <> 7"), (Rows{{"0"}}));
  // Dated in the history's own form, as its records are.
  EXPECT_EQ(Query(history, "SELECT count(*) FROM trends WHERE time NOT LIKE '____-__-__ __:__:__'"),
            (Rows{{"0"}}));
}

// Trends as the site file gives them: the site's members and period for a
// unit that names none, a unit's own in their place, and "[]" none at all.
// Rounds are a second apart, each an interval after the last began: a
// period of a second samples every round, one of a day only the first.
TEST(SmdhostSiteTest, EachUnitSamplesTheTrendsItsSiteFileGivesIt) {
  const std::filesystem::path folder = SiteFolder();
  const std::string site = WriteFile(folder / "trends.json", R"({
    "history": "history.db", "interval": 1, "trends": ["回风温度"], "trendPeriod": 86400,
    "buses": [{"name": "bench", "simulate": {}, "units": [
      {"dataId": 1, "slave": 1},
      {"dataId": 2, "slave": 2, "trends": []},
      {"dataId": 3, "slave": 3, "trends": ["送风温度", "回风湿度"], "trendPeriod": 1}]}]})");
  const Exit exit = RunHost({"--site", site, "--rounds", "3"});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(Query((folder / "history.db").string(),
                  "SELECT device, key, count(*) FROM trends GROUP BY device, key"
                  " ORDER BY device, key"),
            (Rows{{"1", "回风温度", "1"}, {"3", "回风湿度", "3"}, {"3", "送风温度", "3"}}));
}

// A site's history keeps its last "keepDays" days: as the run starts, rows
// older than that go from the records, alarms and trends, and younger ones
// stay (a day either side of the limit, whatever the machine's speed). A
// single unit's history keeps everything.
TEST(SmdhostSiteTest, SiteHistoryKeepsItsLastDaysAndOneUnitsKeepsAll) {
  const std::filesystem::path folder = SiteFolder();
  const std::string site = WriteFile(folder / "kept.json", R"({
    "history": "history.db", "keepDays": 2,
    "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})");
  const std::string history = (folder / "history.db").string();
  Exit exit = RunHost({"--site", site, "--rounds", "1"});  // makes the tables
  ASSERT_TRUE(exit.in_time);
  ASSERT_EQ(exit.status, 0) << exit.err;

  const auto now = boost::posix_time::second_clock::local_time();
  const std::string old = smd::HistoryTime(now - boost::gregorian::days(3));
  const std::string young = smd::HistoryTime(now - boost::gregorian::days(1));
  const auto insert = [](const std::string& path, const std::string& time, bool trends) {
    const std::string at = "'" + time + "'";
    host_test::Execute(path, "INSERT INTO records(device, type, time, data) VALUES(99, 5156, " +
                                 at +
                                 ", x'00');"
                                 "INSERT INTO alarms(device, alarm_id, name, active, time)"
                                 " VALUES(99, 'a', 'b', 1, " +
                                 at + ");" +
                                 (trends ? "INSERT INTO trends(device, key, time, value)"
                                           " VALUES(99, 'k', " +
                                               at + ", 1.5);"
                                         : std::string()));
  };
  insert(history, old, true);
  insert(history, young, true);
  const auto times = [](const std::string& path, const char* table) {
    return Query(path, std::string("SELECT time FROM ") + table + " WHERE device = 99 ORDER BY id");
  };

  HostProcess host({"--site", site});
  const bool pruned = host_test::Eventually([&] { return times(history, "trends").size() == 1; });
  exit = host.Finish(SIGTERM);
  ASSERT_TRUE(pruned) << exit.err;
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  for (const char* table : {"records", "alarms", "trends"}) {
    EXPECT_EQ(times(history, table), (Rows{{young}})) << table;
  }

  const std::string single = (folder / "single.db").string();
  for (const char* rounds : {"1", "2"}) {
    exit = RunHost({"--simulate", "--rounds", rounds, "--history", single});
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 0) << exit.err;
    if (std::string(rounds) == "1") insert(single, "2000-01-01 00:00:00", false);
  }
  for (const char* table : {"records", "alarms"}) {
    EXPECT_EQ(times(single, table), (Rows{{"2000-01-01 00:00:00"}})) << table;
  }
}

// What the site names that cannot be opened ends the run with status 1,
// said on standard error: the events file or the history in a folder that
// is not there, a history that is no database, each beside a bus that
// opens. (A serial device or TCP gateway that is not there is a link lost:
// smdhost_site_start_test.cpp.)
TEST(SmdhostSiteTest, WhatCannotBeOpenedEndsTheRunWithStatusOne) {
  const std::filesystem::path folder = SiteFolder();
  WriteFile(folder / "text.db", "these are not the droids\n");
  const std::string bench = R"({"name": "bench", "simulate": {}, "units": [{"dataId": 1}]})";
  const struct {
    const char* title;
    std::string members;  // before "buses"
    std::string bus;      // beside the simulated bench
    std::string message;  // part of what standard error says
  } kCases[] = {
      {"events file", R"("events": "missing/events.jsonl",)", "",
       "cannot open the events file " + (folder / "missing/events.jsonl").string()},
      {"history", R"("history": "missing/history.db",)", "",
       "cannot open the history " + (folder / "missing/history.db").string()},
      {"history that is no database", R"("history": "text.db",)", "", "text.db"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const std::string site =
        WriteFile(folder / "site.json", "{" + c.members + R"( "buses": [)" + bench + c.bus + "]}");
    const Exit exit = RunHost({"--site", site, "--rounds", "1"});
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 1) << exit.err;
    EXPECT_EQ(exit.err.rfind("smdhost: ", 0), 0u) << exit.err;
    EXPECT_EQ(exit.err.find('\n'), exit.err.size() - 1) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
  }
}

// --trace: every frame on standard error, one line each, "[..]" sent and
// "<..>" received, each a whole RTU frame (its CRC good): as many sent as
// the summary counts requests, an answer to each. Standard error holds
// nothing else but the host's own lines, and standard output none of the
// trace: on a site of several buses, whose workers call their devices while
// another bus's frames are traced, the plug-ins' output stays where it was.
TEST(SmdhostSiteTest, TracePrintsEveryFrameOnALineOfItsOwn) {
  const std::filesystem::path folder = SiteFolder();
  const std::string site = WriteFile(folder / "traced.json", R"({"interval": 0, "buses": [
      {"name": "a", "simulate": {}, "units": [{"dataId": 1}]},
      {"name": "b", "simulate": {}, "units": [{"dataId": 2}]},
      {"name": "c", "simulate": {}, "units": [{"dataId": 3}]}]})");
  const struct {
    const char* title;
    std::vector<std::string> args;
  } kCases[] = {
      {"one unit", {"--simulate", "--rounds", "2", "--trace"}},
      {"a site of three buses", {"--site", site, "--rounds", "20", "--trace"}},
  };
  const std::regex sent(R"(^(\[[0-9A-F]{2}\])+$)");
  const std::regex received(R"(^(<[0-9A-F]{2}>)+$)");
  const std::regex host_line(R"(^(smdhost: |round \d|unit \d|bus ))");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const Exit exit = RunHost(c.args);
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 0) << exit.err;
    long requests = 0;  // every bus's
    const std::regex sent_figure(R"((\d+) requests sent)");
    for (auto it = std::sregex_iterator(exit.err.begin(), exit.err.end(), sent_figure);
         it != std::sregex_iterator(); ++it) {
      requests += std::stol((*it)[1]);
    }
    EXPECT_GT(requests, 0) << exit.err;
    long frames_sent = 0;
    long frames_received = 0;
    std::istringstream lines(exit.err);
    for (std::string line; std::getline(lines, line);) {
      const bool is_sent = std::regex_match(line, sent);
      const bool is_received = std::regex_match(line, received);
      if (!is_sent && !is_received) {
        EXPECT_TRUE(std::regex_search(line, host_line)) << line;
        continue;
      }
      frames_sent += is_sent;
      frames_received += is_received;
      std::vector<unsigned char> frame;
      for (std::size_t at = 1; at < line.size(); at += 4) {
        frame.push_back(static_cast<unsigned char>(std::stoi(line.substr(at, 2), nullptr, 16)));
      }
      EXPECT_EQ(frame.front(), 1) << line;  // the slave address
      EXPECT_TRUE(CrcIsGood(frame)) << line;
    }
    EXPECT_EQ(frames_sent, requests);
    EXPECT_EQ(frames_received, frames_sent);
    EXPECT_EQ(exit.out.find("[01]"), std::string::npos) << exit.out;
    EXPECT_EQ(exit.out.find("<01>"), std::string::npos) << exit.out;
  }
}

// Each unit's lines are prefixed with its label: a named unit's carries its
// name, quoted (a quote in it escaped); an unnamed unit's is as it was.
TEST(SmdhostSiteTest, NamedUnitsAreLabelledByNameOnTheConsole) {
  const std::filesystem::path folder = SiteFolder();
  const std::string site = WriteFile(folder / "named.json", R"({"interval": 0, "buses": [
      {"name": "bench", "simulate": {"slaves": [1, 2]},
       "units": [{"dataId": 1, "slave": 1, "name": "CRAC \"2\""}, {"dataId": 2, "slave": 2}]}]})");
  const Exit exit = RunHost({"--site", site, "--rounds", "1", "--verbose"});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.err.find("unit 1 \"CRAC \\\"2\\\"\" (bench slave 1): round 1 "), std::string::npos)
      << exit.err;
  EXPECT_NE(exit.err.find("unit 2 (bench slave 2): round 1 "), std::string::npos) << exit.err;
}

// Refused before anything is opened: status 2, the reason on standard error
// and neither the events file nor the history the site names created.
TEST(SmdhostSiteTest, RefusalsWriteNothing) {
  const std::filesystem::path folder = SiteFolder();
  const std::string sinks = R"("events": "events.jsonl", "history": "history.db", )";
  const std::string good =
      WriteFile(folder / "good.json",
                "{" + sinks + R"("buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})");
  const std::string no_bus = WriteFile(folder / "no-bus.json", "{" + sinks + R"("buses": []})");
  WriteFile(folder / "broken.so", "not a shared library\n");
  const std::string broken_plugin = WriteFile(
      folder / "broken-plugin.json",
      "{" + sinks +
          R"("buses": [{"simulate": {}, "units": [{"dataId": 1, "plugin": "broken.so"}]}]})");
  const std::string same = (folder / "same.db").string();

  const struct {
    std::vector<std::string> args;
    const char* message;  // part of what standard error says
  } kCases[] = {
      {{"--site", no_bus}, "buses: a site needs at least one bus"},
      {{"--site", broken_plugin}, "buses[0].units[0].plugin: cannot load the plug-in"},
      {{"--site", good, "--serial", "/dev/ttyUSB0"}, "--serial"},
      {{"--site", good, "--slave", "3"}, "--slave"},
      {{"--site", good, "--command", "100"}, "--command"},
      {{"--verbose", "--rounds", "1"}, "--verbose"},
      {{"--site", good, "--events", same, "--history", same}, "name the same file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Exit exit = RunHost(c.args);
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 2) << exit.err;
    EXPECT_EQ(exit.err.rfind("smdhost: ", 0), 0u) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
    for (const char* name : {"events.jsonl", "history.db", "same.db"}) {
      EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    }
  }
}

}  // namespace
