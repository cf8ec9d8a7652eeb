// smdhost run as a process, the way people and other tools run it: the
// events and history of a run, a stop by SIGTERM, a round over TCP, the
// command-line errors, and what the events file and the history do when
// they cannot keep everything. (Against other Modbus peers than the
// simulated unit: smdhost_link_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "history_query.h"
#include "host_test_support.h"
#include "sim/slave_server.h"
#include "support/ports.h"
#include "tests/support/build_paths.h"
#include "ventorq_build_facts.h"

namespace {

using host_test::Exit;
using host_test::Hex;
using host_test::HostProcess;
using host_test::Query;
using host_test::ReadEvents;
using host_test::RunHost;
using host_test::TempPath;

std::map<std::string, int> CountKinds(const std::vector<Json::Value>& events) {
  std::map<std::string, int> kinds;
  for (const Json::Value& e : events) ++kinds[e["event"].asString()];
  return kinds;
}

// For runs whose events are counted exactly: an answer that came after
// the default half second would add an error event and a failed round.
// Nothing here waits it out, so it may be far longer than what a machine
// ten times slower takes to answer over a pseudo-terminal.
constexpr char kPatientTimeoutMs[] = "5000";

// The summary's figure before `label`, e.g. "rounds completed".
long SummaryFigure(const std::string& err, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(err, match, std::regex("(\\d+) " + label))) return -1;
  return std::stol(match[1]);
}

TEST(SmdhostTest, RunGivesEveryEventKindAndKeepsTheHistory) {
  const std::string events_path = TempPath("events.jsonl");
  const std::string history_path = TempPath("history.db");
  const Exit exit = RunHost({"--rounds", "2", "--interval", "0", "--data-id", "7", "--snapshot",
                             "--alarm", "19", "--command", "106:words:24", "--events", events_path,
                             "--history", history_path, "--timeout-ms", kPatientTimeoutMs});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "rounds completed"), 2) << exit.err;

  const std::vector<Json::Value> events = ReadEvents(events_path);
  for (const Json::Value& e : events) {
    ASSERT_TRUE(e.isObject());
    EXPECT_EQ(e["device"].asInt(), 7) << e.toStyledString();
    // "bus" belongs to a site's events: the one unit of the command line has none.
    EXPECT_FALSE(e.isMember("bus")) << e.toStyledString();
  }
  const std::map<std::string, int> expected{
      {"record", 2}, {"threshold-check", 220}, {"alarm", 1}, {"snapshot", 2}, {"command", 1}};
  EXPECT_EQ(CountKinds(events), expected);

  std::vector<std::string> order;  // the kinds, threshold checks left out
  const Json::Value* command = nullptr;
  const Json::Value* alarm = nullptr;
  std::vector<std::string> records;
  for (const Json::Value& e : events) {
    const std::string kind = e["event"].asString();
    if (kind != "threshold-check") order.push_back(kind);
    if (kind == "command") command = &e;
    if (kind == "alarm") alarm = &e;
    if (kind == "record") {
      records.push_back(e["hex"].asString());
      EXPECT_EQ(e["type"].asInt(), 5156);
    }
  }
  // The command runs after the first completed round, before the second.
  EXPECT_EQ(order, (std::vector<std::string>{"record", "alarm", "snapshot", "command", "record",
                                             "snapshot"}));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ((*command)["code"].asInt(), 106);
  EXPECT_EQ((*command)["rc"].asInt(), 0);
  EXPECT_EQ((*command)["out"].asInt(), 1);
  EXPECT_EQ((*command)["result"].asInt(), 1);
  ASSERT_NE(alarm, nullptr);
  EXPECT_EQ((*alarm)["name"].asString(), "滤网压差报警");
  EXPECT_TRUE((*alarm)["active"].asBool());
  // The second round reads back the set point the command wrote: 240 at
  // offset 216, low byte first.
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[1].size(), 562u);
  EXPECT_EQ(records[1].substr(2 * 216, 4), "f000");

  EXPECT_EQ(Query(history_path, "PRAGMA journal_mode"),
            (std::vector<std::vector<std::string>>{{"wal"}}));
  const auto saved = Query(
      history_path, "SELECT device, type, length(data), lower(hex(data)) FROM records ORDER BY id");
  ASSERT_EQ(saved.size(), 2u);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(saved[i][0], "7");
    EXPECT_EQ(saved[i][1], "5156");
    EXPECT_EQ(saved[i][2], "281");
    EXPECT_EQ(saved[i][3], records[i]);  // the published bytes, saved
  }
  EXPECT_EQ(Query(history_path, "SELECT device, name, active FROM alarms"),
            (std::vector<std::vector<std::string>>{{"7", "滤网压差报警", "1"}}));
}

TEST(SmdhostTest, FailedRequestsGiveErrorEventsAndNoPartialRecord) {
  const std::string events_path = TempPath("events.jsonl");
  const Exit exit =
      RunHost({"--rounds", "2", "--interval", "0", "--fault-exception", "0.1", "--seed", "5",
               "--events", events_path, "--timeout-ms", kPatientTimeoutMs});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  const std::vector<Json::Value> events = ReadEvents(events_path);
  const auto kinds = CountKinds(events);
  EXPECT_EQ(kinds.at("record"), 2);
  ASSERT_GT(kinds.count("error"), 0u);
  for (const Json::Value& e : events) {
    if (e["event"].asString() != "error") continue;
    EXPECT_FALSE(e["request"].asString().empty());
    EXPECT_FALSE(e["message"].asString().empty());
  }
  // Each failed round stopped at its one failed request, an exception.
  EXPECT_EQ(SummaryFigure(exit.err, "failed"), kinds.at("error")) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "exception responses"), kinds.at("error")) << exit.err;
}

TEST(SmdhostTest, SigtermEndsTheRunWithTheHistoryIntact) {
  const std::string history_path = TempPath("history.db");
  HostProcess host({"--interval", "0", "--alarm", "19", "--history", history_path});
  ASSERT_TRUE(host.WaitForError("round 3 ok"));
  const Exit exit = host.Finish(SIGTERM);
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;

  // What a person watching sees for a round.
  std::smatch round;
  ASSERT_TRUE(std::regex_search(exit.err, round, std::regex("round 1 ok[^\n]*")));
  for (const char* part :
       {"supply ", "return ", "humidity ", "unit 运行", "alarms: 滤网压差报警"}) {
    EXPECT_NE(round.str().find(part), std::string::npos) << part << " in " << round.str();
  }

  const long completed = SummaryFigure(exit.err, "rounds completed");
  ASSERT_GE(completed, 3) << exit.err;
  EXPECT_EQ(Query(history_path, "PRAGMA integrity_check"),
            (std::vector<std::vector<std::string>>{{"ok"}}));
  // Every completed round, and nothing else, was saved.
  EXPECT_EQ(Query(history_path, "SELECT count(*) FROM records WHERE length(data) = 281"),
            (std::vector<std::vector<std::string>>{{std::to_string(completed)}}));
  EXPECT_EQ(Query(history_path, "SELECT count(*) FROM records"),
            (std::vector<std::vector<std::string>>{{std::to_string(completed)}}));
}

// The console line of a command says its result in words: a set point the
// unit echoed wrong is "failed", not just result 3. (A set point the device
// would refuse before sending, one it would write wrapped, is stopped by
// the host's limits before it: SmdhostCommandGuardTest.)
TEST(SmdhostTest, ConsoleSaysAWrongEchoInWords) {
  const Exit exit = RunHost({"--rounds", "1", "--interval", "0", "--fault-wrong-echo", "1",
                             "--command", "106:words:22", "--timeout-ms", kPatientTimeoutMs});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  const std::size_t start = exit.err.find("command 106:words:22: ");
  ASSERT_NE(start, std::string::npos) << exit.err;
  const std::string line = exit.err.substr(start, exit.err.find('\n', start) - start);
  EXPECT_NE(line.find("result 3 (failed: the unit's echo differs)"), std::string::npos) << line;
}

// `smdhost ... | head` once head has gone: the plug-in's lines on standard
// output fail, and the run goes on to its end with every round saved.
TEST(SmdhostTest, ClosedStandardOutputDoesNotEndTheRun) {
  const std::string history_path = TempPath("history.db");
  test_support::ProcessOptions reader_gone;
  reader_gone.stdout_reader_gone = true;
  HostProcess host({"--rounds", "3", "--interval", "0", "--command", "106:words:22", "--history",
                    history_path, "--timeout-ms", kPatientTimeoutMs},
                   reader_gone);
  const Exit exit = host.Finish();
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << "ended by a signal, or: " << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "rounds completed"), 3) << exit.err;
  EXPECT_NE(exit.err.find("command 106:words:22: rc 0, out 1, result 1"), std::string::npos)
      << exit.err;
  EXPECT_EQ(Query(history_path, "SELECT count(*) FROM records"),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST(SmdhostTest, RoundOverTcpEqualsTheModel) {
  sim::SimulatedUnit unit;
  unit.set_frozen(true);
  auto server = sim::SlaveServer::OnTcp(unit, "127.0.0.1", 0, {});
  const std::string events_path = TempPath("events.jsonl");
  const Exit exit = RunHost({"--tcp", "127.0.0.1:" + std::to_string(server->port()), "--rounds",
                             "1", "--interval", "0", "--events", events_path});
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  std::string hex;
  for (const Json::Value& e : ReadEvents(events_path)) {
    if (e["event"].asString() == "record") hex = e["hex"].asString();
  }
  const std::string expected = Hex(host_test::Polled(host_test::ReferenceRecord(unit)));
  ASSERT_EQ(expected.size(), 2 * host_test::kPolledBytes);
  EXPECT_EQ(hex.substr(0, expected.size()), expected);
}

// --version: the program's name and the project's version on standard
// output, alone and beside other options, and nothing run.
TEST(SmdhostTest, VersionIsTheProjectsForBothPrograms) {
  const std::string version = ventorq::kVersion;
  ASSERT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
  const struct {
    std::vector<std::string> argv;
    std::string said;
  } kCases[] = {
      {{test_support::SmdhostProgram(), "--version"}, "smdhost " + version + "\n"},
      {{test_support::SmdhostProgram(), "--simulate", "--rounds", "5", "--version"},
       "smdhost " + version + "\n"},
      {{test_support::SimProgram(), "--version"}, "ventorq-sim " + version + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    const host_test::Exit exit = test_support::Process(test_support::OwnProgram(c.argv)).Finish();
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.out, c.said);
    EXPECT_EQ(exit.err, "");
  }
}

TEST(SmdhostTest, CommandLineErrorsGiveOneLineAndNonZeroExit) {
  const test_support::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // part of the one line
  };
  const Case kCases[] = {
      {{"--bogus"}, 2, "--bogus"},
      {{"--command", "106:words:x"}, 2, "--command '106:words:x'"},
      {{"--command", "abc"}, 2, "not a decimal integer"},
      {{"--tcp", "localhost"}, 2, "HOST:PORT"},
      {{"--parity", "X"}, 2, "--parity"},
      {{"--slave", "0"}, 2, "1..247"},
      {{"--serial", "/dev/null", "--fault-bad-crc", "1"}, 2, "needs --simulate"},
      {{"--config", "/nonexistent/config.json"}, 2, "cannot be read"},
      {{"--plugin", "/nonexistent/ventorq.so", "--rounds", "1"}, 1, "cannot load the plug-in"},
      {{"--serial", "/nonexistent/ttyUSB9", "--rounds", "1"}, 1, "cannot open"},
      {{"--tcp", "127.0.0.1:" + std::to_string(refusing.port()), "--rounds", "1"},
       1,
       "cannot open"},
      {{"--simulate", "--events", "/nonexistent/events.jsonl", "--rounds", "1"},
       1,
       "cannot open the events file /nonexistent/events.jsonl"},
      {{"--simulate", "--history", "/nonexistent/history.db", "--rounds", "1"},
       1,
       "cannot open the history /nonexistent/history.db"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Exit exit = RunHost(c.args);
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.err.find('\n'), exit.err.size() - 1) << exit.err;
    EXPECT_EQ(exit.err.rfind("smdhost: ", 0), 0u) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
  }
}

// Input a person can get wrong: each is a usage error (status 2) on one
// line that names the fault, found before anything is opened, so no events
// or history file is created. The serial device does not exist: a run that
// got past the checks would end at once with status 1 rather than poll.
TEST(SmdhostTest, BadInputIsAUsageErrorBeforeAnythingIsOpened) {
  const std::string deep = TempPath("deep.json");
  {
    std::ofstream file(deep);
    for (int i = 0; i < 1000; ++i) file << R"({"a":)";
    file << 1 << std::string(1000, '}');
  }
  const std::string trailing_text = TempPath("trailing-text.json");
  std::ofstream(trailing_text) << R"({"host": {"communicationLostAfter": 2}} x)";
  const std::string trailing_comma = TempPath("trailing-comma.json");
  std::ofstream(trailing_comma) << R"({"host": {"communicationLostAfter": 2,}})";
  const std::string comment = TempPath("comment.json");
  std::ofstream(comment) << "// unit 1\n{}";
  const std::string large = TempPath("large.json");
  std::ofstream(large) << "{}" << std::string(1024 * 1024, ' ');
  const std::string fifo = TempPath("config.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    std::vector<std::string> args;
    std::string message;  // part of the one line
  } kCases[] = {
      {{"--config", deep}, "--config " + deep + ": not valid JSON: Exceeded stackLimit"},
      {{"--config", trailing_text}, "not valid JSON: Line 1, Column 41: Extra non-whitespace"},
      {{"--config", trailing_comma}, "not valid JSON: Line 1, Column 39: "},
      {{"--config", comment}, "not valid JSON: Line 1, Column 1: "},
      {{"--config", "/dev/zero"}, "--config /dev/zero: not a regular file"},
      {{"--config", fifo}, "--config " + fifo + ": not a regular file"},
      {{"--config", large}, "--config " + large + ": larger than 1024 KiB"},
      {{"--rounds", "-1"}, "--rounds: '-1' is not a decimal number"},
      {{"--rounds", "18446744073709551616"}, "is larger than 18446744073709551615"},
      {{"--data-id", "-4294967295"}, "--data-id: '-4294967295' is not a decimal number"},
      {{"--slave", "0x10"}, "--slave: '0x10' is not a decimal number"},
      {{"--interval", "nan"}, "--interval: 'nan' is not a finite number"},
      {{"--interval", "inf"}, "--interval: 'inf' is not a finite number"},
      {{"--baud", "12345"}, "--baud: '12345' is no rate the serial driver supports; one of 110,"},
      // Linux has a rate constant for these, but libmodbus would run them at
      // 9600 baud.
      {{"--baud", "2000000"}, "--baud: '2000000' is no rate"},
      {{"--baud", "50"}, "--baud: '50' is no rate"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string events = TempPath("events.jsonl");
    const std::string history = TempPath("history.db");
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--serial", "/nonexistent/ttyUSB9", "--events", events, "--history", history});
    const Exit exit = RunHost(args);
    if (!exit.in_time) {
      ADD_FAILURE() << "no exit within the deadline";
      continue;
    }
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.err.find('\n'), exit.err.size() - 1) << exit.err;
    EXPECT_EQ(exit.err.rfind("smdhost: ", 0), 0u) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("(see --help)"), std::string::npos) << exit.err;
    EXPECT_FALSE(std::filesystem::exists(events));
    EXPECT_FALSE(std::filesystem::exists(history));
  }
}

}  // namespace

// ---- What the events file and the history keep, and what they could not ----

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Events that cannot be written: said at once (before the run ends: one
// case waits for it and only then stops the run), in one line however many
// fail in a row, counted in the summary, exit status 1. A line the file
// takes only part of is cut back, so the file holds whole lines, and those
// plus the count are every event. (At a size limit a shorter line may still
// fit after a longer one failed, so that case may say it more than once.)
TEST(SmdhostTest, EventsNotWrittenAreSaidCountedAndFailTheRun) {
  const std::vector<std::string> kRun{"--rounds", "2", "--interval", "0", "--alarm", "19"};
  const std::string reference_path = TempPath("reference.jsonl");
  {
    std::vector<std::string> args = kRun;
    args.insert(args.end(), {"--events", reference_path});
    const Exit exit = RunHost(args);
    ASSERT_TRUE(exit.in_time);
    ASSERT_EQ(exit.status, 0) << exit.err;
  }
  const auto every_event = static_cast<long>(Lines(reference_path).size());

  struct Case {
    const char* name;
    std::string path;
    rlim_t size_limit;       // 0: none
    bool stop_after_notice;  // and every write fails: one episode
  };
  const Case kCases[] = {
      {"every write fails", "/dev/full", 0, true},
      {"the file stops growing part way", TempPath("limited.jsonl"), 5000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kRun;
    if (c.stop_after_notice) args = {"--interval", "0", "--alarm", "19"};  // until stopped
    args.insert(args.end(), {"--events", c.path});
    test_support::ProcessOptions options;
    options.file_size_limit = c.size_limit;
    const auto host = std::make_unique<HostProcess>(args, options);
    if (c.stop_after_notice) {
      ASSERT_TRUE(host->WaitForError("smdhost: cannot write to the events file"));
    }
    const Exit exit = host->Finish(c.stop_after_notice ? SIGTERM : 0);
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 1) << exit.err;
    const std::size_t notices = Occurrences(exit.err, "cannot write to the events file");
    EXPECT_GE(notices, 1u) << exit.err;
    if (c.stop_after_notice) {
      EXPECT_EQ(notices, 1u) << exit.err;
    }
    const long not_written = SummaryFigure(exit.err, "events not written");
    EXPECT_GT(not_written, 0) << exit.err;
    if (c.stop_after_notice) continue;  // its number of rounds is not known

    const std::string text = FileText(c.path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<Json::Value> kept = ReadEvents(c.path);  // each line whole JSON
    EXPECT_EQ(static_cast<long>(kept.size()) + not_written, every_event) << exit.err;
  }
}

// --events and --history on one file, however it is named: refused as a
// usage error before anything is opened or written.
TEST(SmdhostTest, EventsAndHistoryOnOneFileAreRefused) {
  const std::string existing = TempPath("existing");
  { std::ofstream(existing) << "kept\n"; }
  const std::string hard_link = TempPath("hard-link");
  const std::string symbolic_link = TempPath("symbolic-link");
  std::filesystem::create_hard_link(existing, hard_link);
  std::filesystem::create_symlink(existing, symbolic_link);
  const std::filesystem::path missing = TempPath("missing");
  const std::string missing_other_way = (missing.parent_path() / "." / missing.filename()).string();

  struct Case {
    const char* name;
    std::string events;
    std::string history;
  };
  const Case kCases[] = {
      {"one name", existing, existing},
      {"a hard link", existing, hard_link},
      {"a symbolic link", symbolic_link, existing},
      {"a file not there yet", missing.string(), missing_other_way},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Exit exit =
        RunHost({"--rounds", "1", "--interval", "0", "--events", c.events, "--history", c.history});
    ASSERT_TRUE(exit.in_time);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.err.find('\n'), exit.err.size() - 1) << exit.err;
    EXPECT_EQ(exit.err.rfind("smdhost: ", 0), 0u) << exit.err;
    EXPECT_NE(exit.err.find("same file"), std::string::npos) << exit.err;
    EXPECT_EQ(FileText(existing), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(std::filesystem::exists(existing + suffix)) << suffix;
    }
  }
}

// A second connection that holds the history's write lock, as another
// program writing to the file would.
class HistoryLock {
 public:
  explicit HistoryLock(const std::string& path) {
    held_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~HistoryLock() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// Waits (bounded) until the events file holds `records` records and
// `lost_alarms` communication-lost transitions.
bool WaitForEvents(const std::string& path, int records, int lost_alarms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    int seen_records = 0;
    int seen_lost = 0;
    for (const std::string& line : Lines(path)) {
      seen_records += line.find("\"event\":\"record\"") != std::string::npos;
      seen_lost += line.find("\"id\":\"communication-lost\"") != std::string::npos;
    }
    if (seen_records >= records && seen_lost >= lost_alarms) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The history is locked by another writer while the host polls: rounds go
// on (their records reach the events file), and once the lock is gone every
// round's record and every alarm transition, the host's communication-lost
// ones included, is in the history, as the events file lists them. The
// events file and the history both keep the run before.
TEST(SmdhostTest, LockedHistoryHoldsUpNoRoundAndLosesNothing) {
  const std::string events_path = TempPath("events.jsonl");
  const std::string history_path = TempPath("history.db");
  const std::string config_path = TempPath("config.json");
  // Every failed round raises communication lost, the next completed one
  // clears it: rounds with transitions of the host's own alarm.
  { std::ofstream(config_path) << R"({"host": {"communicationLostAfter": 1}})"; }
  {
    const Exit earlier = RunHost(
        {"--rounds", "1", "--interval", "0", "--events", events_path, "--history", history_path});
    ASSERT_TRUE(earlier.in_time);
    ASSERT_EQ(earlier.status, 0) << earlier.err;
  }

  HistoryLock lock(history_path);
  ASSERT_TRUE(lock.held());
  HostProcess host({"--interval", "0", "--alarm", "19", "--fault-no-answer", "0.03", "--seed", "11",
                    "--timeout-ms", "50", "--config", config_path, "--events", events_path,
                    "--history", history_path});
  constexpr int kRecordsWhileLocked = 8;
  ASSERT_TRUE(WaitForEvents(events_path, 1 + kRecordsWhileLocked, 2));
  EXPECT_EQ(Query(history_path, "SELECT count(*) FROM records"),
            (std::vector<std::vector<std::string>>{{"1"}}));  // the earlier run's only
  lock.Release();
  const Exit exit = host.Finish(SIGTERM);
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.err.find("history"), std::string::npos) << exit.err;

  std::vector<std::vector<std::string>> records;
  std::vector<std::vector<std::string>> alarms;
  for (const Json::Value& e : ReadEvents(events_path)) {
    const std::string kind = e["event"].asString();
    if (kind == "record") records.push_back({e["hex"].asString()});
    if (kind == "alarm") alarms.push_back({e["id"].asString(), e["active"].asBool() ? "1" : "0"});
  }
  EXPECT_EQ(static_cast<long>(records.size()), 1 + SummaryFigure(exit.err, "rounds completed"));
  EXPECT_EQ(Query(history_path, "SELECT lower(hex(data)) FROM records ORDER BY id"), records);
  EXPECT_EQ(Query(history_path, "SELECT alarm_id, active FROM alarms ORDER BY id"), alarms);
  EXPECT_EQ(Query(history_path, "PRAGMA integrity_check"),
            (std::vector<std::vector<std::string>>{{"ok"}}));
}

// A lock that outlasts the run: the host gives up after its bounded drain,
// says how many rounds it could not save, counts them in the summary and
// exits 1; the file is left sound.
TEST(SmdhostTest, HistoryLockedPastTheEndIsSaidAndFailsTheRun) {
  const std::string history_path = TempPath("history.db");
  {
    const Exit earlier = RunHost({"--rounds", "1", "--interval", "0", "--history", history_path});
    ASSERT_TRUE(earlier.in_time);
    ASSERT_EQ(earlier.status, 0) << earlier.err;
  }
  HistoryLock lock(history_path);
  ASSERT_TRUE(lock.held());
  const Exit exit = RunHost({"--rounds", "3", "--interval", "0", "--history", history_path});
  lock.Release();
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 1) << exit.err;
  const long completed = SummaryFigure(exit.err, "rounds completed");
  EXPECT_EQ(SummaryFigure(exit.err, "history rounds not saved"), completed) << exit.err;
  std::smatch said;
  ASSERT_TRUE(std::regex_search(exit.err, said,
                                std::regex("smdhost: history: (\\d+) rounds? not saved at exit")))
      << exit.err;
  EXPECT_EQ(std::stol(said[1]), completed);
  EXPECT_EQ(Query(history_path, "SELECT count(*) FROM records"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(Query(history_path, "PRAGMA integrity_check"),
            (std::vector<std::vector<std::string>>{{"ok"}}));
}

// A second stop request ends the run at once. After the first the host waits
// for the history to take what is queued, which a lock another writer holds
// here keeps from happening for the whole drain limit (seconds): the status
// and the line tell which path ended the run, not the time it took. SIGINT
// and SIGTERM are two signals, so the kernel cannot merge them while both
// are pending.
TEST(SmdhostTest, SecondStopSignalEndsTheRunAtOnce) {
  const std::string history_path = TempPath("history.db");
  {
    const Exit earlier = RunHost({"--rounds", "1", "--interval", "0", "--history", history_path});
    ASSERT_TRUE(earlier.in_time);
    ASSERT_EQ(earlier.status, 0) << earlier.err;
  }
  HistoryLock lock(history_path);
  ASSERT_TRUE(lock.held());
  HostProcess host({"--interval", "0", "--history", history_path});
  ASSERT_TRUE(host.WaitForError("round 1 ok"));
  host.Signal(SIGINT);
  const Exit exit = host.Finish(SIGTERM);
  lock.Release();
  ASSERT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 1) << exit.err;
  EXPECT_NE(exit.err.find(": stopped at once, the exchange under way abandoned"), std::string::npos)
      << exit.err;
  EXPECT_NE(exit.err.find("smdhost: second SIG"), std::string::npos) << exit.err;
  EXPECT_EQ(exit.err.find("rounds completed"), std::string::npos) << exit.err;
}

}  // namespace
