// smdhost --site reloading its site file on SIGHUP while it polls: a unit
// removed (its raised alarm cleared in the history with the reason), a unit
// added, a bus's answer time-out changed, then a file with a fault. The
// units nobody touched go on polling with the same device, round after
// round, the summary adds up, and the history holds every record the
// events file holds.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "history_query.h"
#include "host_test_support.h"

namespace {

using host_test::Eventually;
using host_test::HostProcess;
using host_test::Query;
using host_test::Rows;
using host_test::WriteFile;

// The round numbers of the unit's lines, in the order said.
std::vector<int> RoundNumbers(const std::string& err, const std::string& label) {
  std::vector<int> numbers;
  const std::regex round(label + "round ([0-9]+) ok");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), round); it != std::sregex_iterator();
       ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

bool Contiguous(const std::vector<int>& numbers) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != static_cast<int>(i) + 1) return false;
  }
  return !numbers.empty();
}

// How many rounds the unit has completed since `line` was said.
std::size_t RoundsSince(const std::string& err, const std::string& line, const std::string& label) {
  const std::size_t at = err.find(line);
  if (at == std::string::npos) return 0;
  return RoundNumbers(err.substr(at), label).size();
}

// The site file, written whole before the host reads it again.
void Rewrite(const std::filesystem::path& path, const std::string& text) {
  WriteFile(path.string() + ".new", text);
  std::filesystem::rename(path.string() + ".new", path);
}

// The data ids and states /api/units gives, in its order; empty when it
// does not answer.
std::vector<std::pair<int, std::string>> Units(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  const httplib::Result result = client.Get("/api/units");
  std::vector<std::pair<int, std::string>> units;
  if (!result || result->status != 200) return units;
  for (const Json::Value& unit : host_test::ParseJson(result->body)) {
    units.emplace_back(unit["dataId"].asInt(), unit["state"].asString());
  }
  return units;
}

// The ports of the "HTTP on" lines, in the order said.
std::vector<int> HttpPorts(const std::string& err) {
  std::vector<int> ports;
  const std::regex line("smdhost: HTTP on 127\\.0\\.0\\.1:([0-9]+)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it) {
    ports.push_back(std::stoi((*it)[1]));
  }
  return ports;
}

std::string Site(const std::string& bus_a_units, const std::string& bus_b, int http_port) {
  return R"({"name": "hall", "interval": 0.2, "events": "events.jsonl", "history": "history.db",
    "http": {"listen": "127.0.0.1:)" +
         std::to_string(http_port) + R"("},
    "buses": [
      {"name": "a", "simulate": {"slaves": [1, {"slave": 2, "alarms": [19]}]},
       "units": [)" +
         bus_a_units + R"(]},
      )" +
         bus_b + "]}";
}

TEST(SmdhostReloadTest, AReloadChangesOnlyWhatTheFileChanged) {
  const std::filesystem::path folder = host_test::TempFolder("reload");
  const std::string unit_1 = R"({"dataId": 1, "slave": 1})";
  const std::string unit_2 = R"({"dataId": 2, "slave": 2})";
  const std::string bus_b_before =
      R"({"name": "b", "timeoutMs": 500, "simulate": {"slaves": [1, 2]},
          "units": [{"dataId": 3, "slave": 1}]})";
  const std::string bus_b_after =
      R"({"name": "b", "timeoutMs": 900, "simulate": {"slaves": [1, 2]},
          "units": [{"dataId": 3, "slave": 1}, {"dataId": 4, "slave": 2, "name": "CRAC-4"}]})";
  const std::filesystem::path site = folder / "hall.json";
  // The kernel picks the port: the listener handed from one server to the
  // next keeps it.
  WriteFile(site, Site(unit_1 + ", " + unit_2, bus_b_before, 0));
  const std::string label_1 = "unit 1 \\(a slave 1\\): ";
  const std::string label_3 = "unit 3 \\(b slave 1\\): ";
  const std::string label_4 = "unit 4 \"CRAC-4\" \\(b slave 2\\): ";

  HostProcess host({"--site", site.string(), "--verbose"});
  ASSERT_TRUE(Eventually([&] { return RoundNumbers(host.error_text(), label_1).size() >= 3; }))
      << host.error_text();
  ASSERT_EQ(HttpPorts(host.error_text()).size(), 1u) << host.error_text();
  const int port = HttpPorts(host.error_text())[0];

  Rewrite(site, Site(unit_1, bus_b_after, 0));
  kill(host.pid(), SIGHUP);
  const std::string added = "smdhost: reload: bus b: unit 4 \"CRAC-4\" added";
  ASSERT_TRUE(Eventually([&] {
    const std::string err = host.error_text();
    return RoundsSince(err, added, label_4) >= 2 && RoundsSince(err, added, label_1) >= 2;
  })) << host.error_text();
  // The API's clients follow on the same listener, once the new server
  // serves it: the new board holds the units as they now are, the
  // untouched ones with what they showed before.
  ASSERT_TRUE(Eventually([&] {
    const std::string err = host.error_text();
    return err.find("smdhost: HTTP on", err.find(added)) != std::string::npos;
  })) << host.error_text();
  EXPECT_EQ(HttpPorts(host.error_text()), (std::vector<int>{port, port})) << host.error_text();
  const auto units = Units(port);
  ASSERT_EQ(units.size(), 3u) << host.error_text();
  EXPECT_EQ(units[0], std::make_pair(1, std::string("ok")));
  EXPECT_EQ(units[1], std::make_pair(3, std::string("ok")));
  EXPECT_EQ(units[2].first, 4);

  WriteFile(site, "{\"name\": \"hall\", \"buses\": [}");
  kill(host.pid(), SIGHUP);
  const std::string refused = "refused; the site goes on unchanged";
  ASSERT_TRUE(Eventually([&] {
    const std::string err = host.error_text();
    return RoundsSince(err, refused, label_1) >= 2 && RoundsSince(err, refused, label_4) >= 1;
  })) << host.error_text();
  const test_support::Exit exit = host.Finish(SIGINT);
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;

  // One line per change, in the order applied; nothing else changed.
  for (const char* line : {"smdhost: reload: bus a: unit 2 removed; its alarms cleared\n",
                           "smdhost: reload: bus b: answer time-out now 900 ms (was 500 ms)\n"}) {
    EXPECT_NE(exit.err.find(line), std::string::npos) << line << exit.err;
  }
  EXPECT_EQ(exit.err.find("unit 1 changed"), std::string::npos) << exit.err;
  EXPECT_EQ(exit.err.find("bus a: link"), std::string::npos) << exit.err;

  // The untouched units were never made anew: their rounds count on from
  // the start, none failed.
  EXPECT_TRUE(Contiguous(RoundNumbers(exit.err, label_1))) << exit.err;
  EXPECT_TRUE(Contiguous(RoundNumbers(exit.err, label_3))) << exit.err;
  EXPECT_TRUE(Contiguous(RoundNumbers(exit.err, label_4))) << exit.err;
  EXPECT_EQ(exit.err.find(" failed |"), std::string::npos) << exit.err;

  // The summary lists the removed unit too, and its lines add up.
  std::map<std::string, int> completed;  // "bus a", "unit 2 slave 2 (removed)", "site"
  const std::regex line(
      "smdhost: (?:  )?(bus [ab]|unit [0-9] slave [0-9](?: \\(removed\\))?|"
      "site hall)[^:]*: (?:[0-9]+ units on [0-9]+ buses, )?([0-9]+) rounds "
      "completed, 0 failed");
  for (auto it = std::sregex_iterator(exit.err.begin(), exit.err.end(), line);
       it != std::sregex_iterator(); ++it) {
    completed[(*it)[1]] = std::stoi((*it)[2]);
  }
  ASSERT_EQ(completed.size(), 7u) << exit.err;
  EXPECT_EQ(completed["bus a"],
            completed["unit 1 slave 1"] + completed["unit 2 slave 2 (removed)"]);
  EXPECT_EQ(completed["bus b"], completed["unit 3 slave 1"] + completed["unit 4 slave 2"]);
  EXPECT_EQ(completed["site hall"], completed["bus a"] + completed["bus b"]);
  EXPECT_NE(exit.err.find("site hall: 3 units on 2 buses"), std::string::npos) << exit.err;

  // Every round's record is in the events file and the history alike, and
  // the removed unit's alarm was cleared there with the reason.
  std::map<int, int> records;
  for (const Json::Value& e : host_test::ReadEvents((folder / "events.jsonl").string())) {
    if (e["event"].asString() == "record") ++records[e["device"].asInt()];
  }
  const std::string history = (folder / "history.db").string();
  for (const auto& [device, label] : std::map<int, std::string>{{1, "unit 1 slave 1"},
                                                                {2, "unit 2 slave 2 (removed)"},
                                                                {3, "unit 3 slave 1"},
                                                                {4, "unit 4 slave 2"}}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(records[device], completed[label]);
    EXPECT_EQ(
        Query(history, "SELECT count(*) FROM records WHERE device = " + std::to_string(device)),
        (Rows{{std::to_string(completed[label])}}));
  }
  EXPECT_EQ(Query(history,
                  "SELECT active, coalesce(reason, '') FROM alarms WHERE device = 2 "
                  "ORDER BY id"),
            (Rows{{"1", ""}, {"0", "removed from the site file"}}));
  // The unit that joined is said to be where it is, beside the others.
  EXPECT_EQ(Query(history, "SELECT device, bus, slave FROM units ORDER BY device"),
            (Rows{{"1", "a", "1"}, {"2", "a", "2"}, {"3", "b", "1"}, {"4", "b", "2"}}));
}

// Buses by name: one whose simulated units changed is opened anew, one
// gone stops and gives its line back, one new starts; the summary keeps
// the buses that left.
TEST(SmdhostReloadTest, BusesReplacedRemovedAndAddedWithTheirUnits) {
  const std::filesystem::path folder = host_test::TempFolder("buses");
  const std::filesystem::path site = folder / "hall.json";
  const auto bus = [](const char* name, const char* slaves, int data_id) {
    return std::string(R"({"name": ")") + name + R"(", "simulate": {"slaves": )" + slaves +
           R"(}, "units": [{"dataId": )" + std::to_string(data_id) + "}]}";
  };
  const auto file = [](const std::string& buses) {
    return R"({"name": "hall", "interval": 0.2, "buses": [)" + buses + "]}";
  };
  WriteFile(site, file(bus("a", "[1]", 1) + ", " + bus("b", "[1]", 2)));
  HostProcess host({"--site", site.string(), "--verbose"});
  const std::string label_2 = "unit 2 \\(b slave 1\\): ";
  ASSERT_TRUE(Eventually([&] { return RoundNumbers(host.error_text(), label_2).size() >= 2; }))
      << host.error_text();

  Rewrite(site, file(bus("a", "[1, 2]", 1) + ", " + bus("c", "[1]", 3)));
  kill(host.pid(), SIGHUP);
  const std::string label_1 = "unit 1 \\(a slave 1\\): ";
  const std::string label_3 = "unit 3 \\(c slave 1\\): ";
  const std::string added = "smdhost: reload: bus c: added; polling starts";
  ASSERT_TRUE(Eventually([&] {
    const std::string err = host.error_text();
    return RoundsSince(err, added, label_1) >= 2 && RoundsSince(err, added, label_3) >= 2;
  })) << host.error_text();
  const test_support::Exit exit = host.Finish(SIGTERM);
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;

  for (const char* line :
       {"smdhost: reload: bus a: link changed; reopened and its units polled anew\n",
        "smdhost: reload: bus b: removed; its units are no longer polled\n",
        "smdhost: reload: bus c: added; polling starts\n", "smdhost: bus a (removed) (RTU ",
        "smdhost: bus b (removed) (RTU ", "smdhost:   unit 1 slave 1 (removed): ",
        "smdhost:   unit 2 slave 1 (removed): ", "smdhost: site hall: 2 units on 2 buses"}) {
    EXPECT_NE(exit.err.find(line), std::string::npos) << line << exit.err;
  }
  // Bus a's unit was made anew: its rounds count from 1 again after the
  // reload, and none failed on either side of it.
  const std::vector<int> after = RoundNumbers(exit.err.substr(exit.err.find(added)), label_1);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), 1);
  EXPECT_EQ(exit.err.find(" failed |"), std::string::npos) << exit.err;
}

}  // namespace
