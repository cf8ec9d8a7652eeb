// smdhost run as a process, with the site file's "events" and
// "pluginOutput": an events file rotated under a long run loses no line,
// cuts none and keeps a bounded number of files; "changes" leaves the
// round's bulk out and keeps the alarms; the plug-in's own lines go where
// the site says, and on the journal at debug priority while the host's own
// lines stay as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using host_test::Exit;
using host_test::HostProcess;
using host_test::TempPath;
using host_test::WriteFile;

// The plug-in prints this after every round it completes.
constexpr char kPluginRoundLine[] = "rvSize is ";
// A completed round's lines: its record and one report per alarm point.
constexpr int kAlarmPoints = 110;

fs::path SiteFolder() { return host_test::TempFolder("site"); }

std::string Slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A site of simulated units polled back to back, with `members` added.
std::string Site(const fs::path& folder, const std::string& members, int units = 1,
                 const std::string& slave_alarms = "[]") {
  std::string list;
  for (int u = 1; u <= units; ++u) {
    list += (u > 1 ? ", " : "") + std::string(R"({"dataId": )") + std::to_string(u) +
            R"(, "slave": )" + std::to_string(u) + "}";
  }
  return WriteFile(folder / "site.json", "{" + members + R"("interval": 0, "buses": [
      {"name": "bench", "simulate": {"alarms": )" +
                                             slave_alarms + R"(},
       "units": [)" + list + "]}]}");
}

// The events files, oldest first: events.jsonl.N ... .1, then events.jsonl.
std::vector<fs::path> EventsFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  for (int index = 1000; index >= 1; --index) {
    const fs::path rotated = folder / ("events.jsonl." + std::to_string(index));
    if (fs::exists(rotated)) files.push_back(rotated);
  }
  files.push_back(folder / "events.jsonl");
  return files;
}

// A run long enough to rotate many times at 0.05 MB: each file holds whole
// lines only and stays within the limit, no more than keep + 1 files stand,
// and with room enough to keep them all, every line of every round is
// there once, in order.
TEST(SmdhostOutputs, EventsRotateWithoutLosingOrCuttingALine) {
  constexpr int kUnits = 2;
  constexpr int kRounds = 12;
  constexpr std::uint64_t kMaxBytes = 50'000;
  const struct {
    const char* title;
    int keep;
    bool all_kept;  // the files kept hold the whole run
  } kCases[] = {{"room for the whole run", 200, true}, {"the oldest deleted", 2, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const fs::path folder = SiteFolder();
    const std::string site =
        Site(folder,
             R"("events": {"path": "events.jsonl", "detail": "all", "maxMB": 0.05, "keep": )" +
                 std::to_string(c.keep) + "},",
             kUnits);
    const Exit exit = HostProcess({"--site", site, "--rounds", std::to_string(kRounds)}).Finish();
    ASSERT_TRUE(exit.in_time);
    ASSERT_EQ(exit.status, 0) << exit.err;

    const std::vector<fs::path> files = EventsFiles(folder);
    EXPECT_LE(files.size(), static_cast<std::size_t>(c.keep) + 1);
    EXPECT_GE(files.size(), 3u) << "too few rotations to show anything";
    std::map<int, int> records, reports;   // by device
    std::map<int, std::vector<int>> seqs;  // the reports' seq, by device, in order
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.filename().string());
      const std::string text = Slurp(file);
      EXPECT_LE(text.size(), kMaxBytes);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n') << "a line cut at the file's end";
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        const Json::Value e = host_test::ParseJson(line);
        const int device = e["device"].asInt();
        if (e["event"].asString() == "record") ++records[device];
        if (e["event"].asString() == "threshold-check") {
          ++reports[device];
          seqs[device].push_back(e["seq"].asInt());
        }
      }
    }
    for (int device = 1; device <= kUnits; ++device) {
      SCOPED_TRACE("device " + std::to_string(device));
      if (c.all_kept) {
        EXPECT_EQ(records[device], kRounds);
        EXPECT_EQ(reports[device], kRounds * kAlarmPoints);
      } else {
        EXPECT_LT(records[device], kRounds);
        EXPECT_GT(records[device], 0);
      }
      // A round's reports count 1, 2, ... 110: a line lost or written
      // twice, even across two files, breaks the count.
      const std::vector<int>& seq = seqs[device];
      for (std::size_t i = 1; i < seq.size(); ++i) {
        ASSERT_TRUE(seq[i] == seq[i - 1] + 1 || (seq[i] == 1 && seq[i - 1] == kAlarmPoints))
            << "at report " << i << ": " << seq[i - 1] << " then " << seq[i];
      }
    }
    fs::remove_all(folder);
  }
}

// "changes": no records and no alarm-point reports, but the alarm a unit
// raises is there.
TEST(SmdhostOutputs, ChangesKeepAlarmsAndLeaveRecordsOut) {
  const fs::path folder = SiteFolder();
  const std::string site =
      Site(folder, R"("events": {"path": "events.jsonl", "detail": "changes"},)", 1, "[19]");
  const Exit exit = HostProcess({"--site", site, "--rounds", "3"}).Finish();
  ASSERT_TRUE(exit.in_time);
  ASSERT_EQ(exit.status, 0) << exit.err;
  std::map<std::string, int> kinds;
  for (const Json::Value& e : host_test::ReadEvents((folder / "events.jsonl").string())) {
    ++kinds[e["event"].asString()];
  }
  EXPECT_EQ(kinds["record"], 0);
  EXPECT_EQ(kinds["threshold-check"], 0);
  EXPECT_GE(kinds["alarm"], 1) << ::testing::PrintToString(kinds);
  fs::remove_all(folder);
}

// The plug-in's lines stay on standard output unless the site sends them
// elsewhere; the host's own lines are on standard error whatever it says.
TEST(SmdhostOutputs, PluginLinesGoWhereTheSiteSays) {
  const struct {
    const char* title;
    std::string member;
    bool on_stdout;
    bool in_file;
  } kCases[] = {
      {"not said", "", true, false},
      {"debug, not on the journal", R"("pluginOutput": "debug",)", true, false},
      {"none", R"("pluginOutput": "none",)", false, false},
      {"a file", R"("pluginOutput": {"path": "plugin.log", "maxMB": 0.001, "keep": 1},)", false,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const fs::path folder = SiteFolder();
    const std::string site = Site(folder, c.member);
    const Exit exit = HostProcess({"--site", site, "--rounds", "3"}).Finish();
    ASSERT_TRUE(exit.in_time);
    ASSERT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.out.find(kPluginRoundLine) != std::string::npos, c.on_stdout) << exit.out;
    if (!c.on_stdout) {
      EXPECT_EQ(exit.out, "");
    }
    EXPECT_NE(exit.err.find("smdhost: "), std::string::npos) << exit.err;
    const std::string file = Slurp(folder / "plugin.log") + Slurp(folder / "plugin.log.1");
    EXPECT_EQ(file.find(kPluginRoundLine) != std::string::npos, c.in_file) << file;
    fs::remove_all(folder);
  }
}

// On the journal (standard output and error one stream, named by
// JOURNAL_STREAM as systemd names it) each plug-in line is marked "<7>",
// debug, and the host's own lines are not marked at all.
TEST(SmdhostOutputs, OnTheJournalPluginLinesAreDebug) {
  const std::string journal = TempPath("journal");
  const int fd = open(journal.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  close(fd);
  test_support::ProcessOptions options;
  options.environment["JOURNAL_STREAM"] =
      std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  // Both streams appended to the one file, as the journal's one socket.
  const std::vector<std::string> host =
      test_support::OwnProgram({test_support::SmdhostProgram(), "--simulate", "--rounds", "3",
                                "--interval", "0", "--command", "106:words:24"});
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >>\"$0\" 2>&1", journal};
  argv.insert(argv.end(), host.begin(), host.end());
  const Exit exit = test_support::Process(argv, options).Finish();
  ASSERT_TRUE(exit.in_time);
  ASSERT_EQ(exit.status, 0) << Slurp(journal);

  int plugin_lines = 0, host_lines = 0;
  std::istringstream lines(Slurp(journal));
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    const bool debug = line.rfind("<7>", 0) == 0;
    const bool from_plugin = line.find(kPluginRoundLine) != std::string::npos ||
                             line.find("Ventorq::DeviceIoControl") != std::string::npos;
    EXPECT_EQ(debug, from_plugin);
    plugin_lines += from_plugin;
    host_lines += line.rfind("smdhost: ", 0) == 0;
  }
  EXPECT_GE(plugin_lines, 4) << "three rounds and a command";
  EXPECT_GE(host_lines, 1) << "the summary at least";
  std::remove(journal.c_str());
}

}  // namespace
