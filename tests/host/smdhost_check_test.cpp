// smdhost --site FILE --check run as a process: every fault a start would
// refuse is said the same way, with status 2, and a good site is described
// on standard output with status 0; in neither case is a link, a simulated
// unit or a port opened, nor a file written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "support/ports.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using host_test::Exit;
using host_test::RunHost;
using host_test::WriteFile;

fs::path CheckFolder() { return host_test::TempFolder("check"); }

// The files a site below may name, which no check may make.
constexpr const char* kWritten[] = {"history.db", "events.jsonl", "same.db"};

void ExpectNothingWritten(const fs::path& folder) {
  for (const char* name : kWritten) EXPECT_FALSE(fs::exists(folder / name)) << name;
}

// Faults of the file itself, of what it names, and of the command line
// beside it: --check says each as a start says it, and a start's refusal
// (status 2) is word for word the check's. The files a start only opens
// are said as the start would say them, but refused with 2: the site
// needs an edit, not a retry.
TEST(SmdhostCheckTest, FaultsAreSaidAsAStartSaysThemAndNothingIsWritten) {
  const fs::path folder = CheckFolder();
  WriteFile(folder / "broken.so", "not a shared library\n");
  WriteFile(folder / "conf.json", R"({"host": {"communicationLostAfter": 0}})");
  WriteFile(folder / "commented.json", "{\n  /* lost after three */\n  \"host\": {}\n}");
  fs::create_directories(folder / "a-folder");
  const std::string bench = R"({"name": "bench", "simulate": {}, "units": [{"dataId": 1}]})";
  const struct {
    const char* title;
    std::string members;  // before "buses"
    std::string buses;
    std::vector<std::string> args;  // after --site FILE
    std::string message;            // part of what standard error says
    bool start_refuses;             // a start says the same with status 2
  } kCases[] = {
      {"not JSON", R"("name": "x",,)", bench, {}, "not valid JSON", true},
      // The site file is strict JSON: a comment is refused where it starts.
      {"a line comment",
       "// the plant\n\"name\": \"x\",",
       bench,
       {},
       // Where the file is said once, before where in it.
       "smdhost: " + (folder / "site.json").string() +
           ": not valid JSON: Line 1, Column 2: Syntax error: a comment, which JSON does not take",
       true},
      {"a block comment",
       R"("name": "x", /* hall B */)",
       bench,
       {},
       "not valid JSON: Line 1, Column 15: Syntax error: a comment",
       true},
      {"a comment in a unit's configuration file",
       "",
       R"({"simulate": {}, "units": [{"dataId": 1, "config": "commented.json"}]})",
       {},
       "commented.json: not valid JSON: Line 2, Column 3: Syntax error: a comment",
       true},
      {"unknown member", R"("colour": "red",)", bench, {}, "colour: unknown member", true},
      {"no bus", "", "", {}, "buses: a site needs at least one bus", true},
      {"slave out of range",
       "",
       R"({"serial": "/dev/ttyS0", "units": [{"dataId": 1, "slave": 300}]})",
       {},
       "buses[0].units[0].slave: 300 is outside 1..247",
       true},
      {"data id twice",
       "",
       bench + R"(, {"tcp": "h:502", "units": [{"dataId": 1}]})",
       {},
       "buses[1].units[0].dataId: 1 is also buses[0].units[0]'s",
       true},
      {"unit name",
       "",
       R"({"simulate": {}, "units": [{"dataId": 1, "name": "two\nlines"}]})",
       {},
       "buses[0].units[0].name: holds a control character (U+000A)",
       true},
      {"plug-in not found",
       "",
       R"({"simulate": {}, "units": [{"dataId": 1, "plugin": "nowhere.so"}]})",
       {},
       "buses[0].units[0].plugin: nowhere.so is neither beside the site file",
       true},
      {"plug-in that does not load",
       "",
       R"({"simulate": {}, "units": [{"dataId": 1, "plugin": "broken.so"}]})",
       {},
       "buses[0].units[0].plugin: cannot load the plug-in",
       true},
      {"unit configuration",
       "",
       R"({"simulate": {}, "units": [{"dataId": 1, "config": "conf.json"}]})",
       {},
       R"(buses[0].units[0].config: "host"."communicationLostAfter" must be an integer >= 1)",
       true},
      {"events and history one file",
       R"("history": "same.db", "events": "same.db",)",
       bench,
       {},
       "events: names the same file as history",
       true},
      {"events and history one file from the command line",
       "",
       bench,
       {"--events", (folder / "same.db").string(), "--history", (folder / "same.db").string()},
       "name the same file",
       true},
      {"token file missing",
       R"("http": {"listen": "127.0.0.1:0", "tokenFile": "token"},)",
       bench,
       {},
       "token",
       true},
      {"password file missing",
       R"("mqtt": {"broker": "127.0.0.1:1", "username": "u", "passwordFile": "pw"},)",
       bench,
       {},
       "pw",
       true},
      {"events folder missing",
       R"("events": "missing/events.jsonl",)",
       bench,
       {},
       "cannot open the events file " + (folder / "missing/events.jsonl").string() +
           ": No such file or directory",
       false},
      {"history folder missing",
       R"("history": "missing/history.db",)",
       bench,
       {},
       "cannot open the history " + (folder / "missing/history.db").string() +
           ": No such file or directory",
       false},
      {"history that is a folder",
       R"("history": "a-folder",)",
       bench,
       {},
       "cannot open the history " + (folder / "a-folder").string() + ": Is a directory",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const std::string site =
        WriteFile(folder / "site.json", "{" + c.members + R"( "buses": [)" + c.buses + "]}");
    std::vector<std::string> args = {"--site", site, "--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Exit check = RunHost(args);
    ASSERT_TRUE(check.in_time);
    EXPECT_EQ(check.status, 2) << check.err;
    EXPECT_EQ(check.err.rfind("smdhost: ", 0), 0u) << check.err;
    EXPECT_NE(check.err.find(c.message), std::string::npos) << check.err;
    EXPECT_EQ(check.out, "");
    ExpectNothingWritten(folder);
    if (!c.start_refuses) continue;
    args.erase(args.begin() + 2);  // the same without --check
    args.insert(args.end(), {"--rounds", "1"});
    const Exit start = RunHost(args);
    ASSERT_TRUE(start.in_time);
    EXPECT_EQ(start.status, 2) << start.err;
    EXPECT_EQ(start.err, check.err);
    ExpectNothingWritten(folder);
  }
}

// --check beside nothing to check is refused, as is --check with the
// options of a single unit.
TEST(SmdhostCheckTest, CheckNeedsASite) {
  const fs::path folder = CheckFolder();
  const std::string site =
      WriteFile(folder / "site.json", R"({"buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{"--check"}, "--check requires --site"},
      {{"--simulate", "--check", "--rounds", "1"}, "--check requires --site"},
      {{"--site", site, "--check", "--serial", "/dev/ttyS0"}, "--serial"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Exit exit = RunHost(c.args);
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 2) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
    EXPECT_EQ(exit.out, "");
  }
}

// A good site whose start would fail at every link (a serial device that
// is not there, a TCP gateway that refuses, an HTTP port already taken):
// --check opens none of them, says what the site is and where it writes,
// and makes neither its history nor its events file.
TEST(SmdhostCheckTest, GoodSiteIsDescribedWithoutOpeningOrWritingAnything) {
  const fs::path folder = CheckFolder();
  const test_support::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  int taken_port = 0;
  const int taken = test_support::ListenOnLoopback(taken_port, 1);
  ASSERT_GE(taken, 0);
  WriteFile(folder / "token", "s3cret\n");
  chmod((folder / "token").c_str(), 0600);
  const std::string site = WriteFile(folder / "plant.json", R"({
      "history": "history.db", "events": "events.jsonl", "keepDays": 7,
      "http": {"listen": "127.0.0.1:)" + std::to_string(taken_port) +
                                                                R"(", "tokenFile": "token"},
      "buses": [
        {"name": "rs485-1", "serial": "/nonexistent/ttyUSB9", "baud": 19200, "parity": "E",
         "units": [{"dataId": 4, "slave": 2, "name": "CRAC-2", "location": "hall B",
                    "interval": 2},
                   {"dataId": 5, "slave": 3}]},
        {"name": "lan", "tcp": "127.0.0.1:)" + std::to_string(refusing.port()) +
                                                                R"(", "units": [{"dataId": 6}]},
        {"name": "bench", "simulate": {"slaves": [1]}, "units": [{"dataId": 7}]}]})");
  const Exit exit = RunHost({"--site", site, "--check"});
  close(taken);
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.err, "");
  const std::string plugin = fs::path(test_support::SmdhostProgram()).parent_path() / "ventorq.so";
  const std::string port = std::to_string(refusing.port());
  for (const std::string& line : {
           std::string("site plant: 3 buses, 4 units\n"),
           std::string("bus rs485-1: serial RTU on /nonexistent/ttyUSB9 19200 8E1, "),
           "  unit 4 \"CRAC-2\" at \"hall B\": slave 2, plug-in " + plugin + ", every 2 s",
           "  unit 5: slave 3, plug-in " + plugin + ", every 1 s",
           "bus lan: Modbus TCP to 127.0.0.1:" + port + ", time-out 500 ms\n",
           std::string("bus bench: simulated units in this process (slaves 1)"),
           "history: " + (folder / "history.db").string() +
               " (records, alarms, trends; kept 7 days)\n",
           "events: " + (folder / "events.jsonl").string(),
           "http: on 127.0.0.1:" + std::to_string(taken_port) + ", commands with the token of " +
               (folder / "token").string() + "\n",
           std::string("mqtt: none\n"),
           site + ": good\n",
       }) {
    EXPECT_NE(exit.out.find(line), std::string::npos) << line << "\n---\n" << exit.out;
  }
  ExpectNothingWritten(folder);
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "plant.json" || name == "token") << name << " was made";
  }
}

}  // namespace
