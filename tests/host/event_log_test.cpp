// Every event is one line holding one JSON object with its kind and the
// device, and texts keep their UTF-8 as it is. A file is appended to, and a
// line that cannot be written is counted and said once per episode.
#include "host/sinks/event_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace smd {
namespace {

Json::Value ParseLine(const std::string& line) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &error)) << error;
  return value;
}

TEST(EventLogTest, EachEventIsOneJsonObjectOnOneLine) {
  const unsigned char record[] = {0x00, 0xAB, 0x7F, 0xFF};
  // A name with a quote and a line break must not break the line apart.
  const std::string awkward = "滤网压差报警 \"A\"\nB";
  struct Case {
    const char* kind;
    std::function<void(EventLog&)> write;
    std::function<void(const Json::Value&)> check;
  };
  const Case kCases[] = {
      {"record", [&](EventLog& log) { log.Record(7, 5156, record, sizeof record); },
       [](const Json::Value& v) {
         EXPECT_EQ(v["type"].asInt(), 5156);
         EXPECT_EQ(v["length"].asInt(), 4);
         EXPECT_EQ(v["hex"].asString(), "00ab7fff");
       }},
      {"threshold-check",
       [&](EventLog& log) {
         log.ThresholdCheck(7,
                            {2, "601500001001", "601500001002", awkward, "送风机1故障", true, 9});
       },
       [&](const Json::Value& v) {
         EXPECT_EQ(v["kind"].asInt(), 2);
         EXPECT_EQ(v["id"].asString(), "601500001001");
         EXPECT_EQ(v["id2"].asString(), "601500001002");
         EXPECT_EQ(v["name"].asString(), awkward);
         EXPECT_EQ(v["name2"].asString(), "送风机1故障");
         EXPECT_TRUE(v["active"].asBool());
         EXPECT_EQ(v["seq"].asInt(), 9);
       }},
      {"alarm", [&](EventLog& log) { log.Alarm(7, "601500001001", "送风机1故障", false); },
       [](const Json::Value& v) {
         EXPECT_EQ(v["id"].asString(), "601500001001");
         EXPECT_EQ(v["name"].asString(), "送风机1故障");
         EXPECT_FALSE(v["active"].asBool());
       }},
      {"error",
       [&](EventLog& log) { log.Error(7, "read-registers 700 2", "Connection timed out"); },
       [](const Json::Value& v) {
         EXPECT_EQ(v["request"].asString(), "read-registers 700 2");
         EXPECT_EQ(v["message"].asString(), "Connection timed out");
       }},
      {"command", [&](EventLog& log) { log.Command(7, 206, 0, std::nullopt, 3); },
       [](const Json::Value& v) {
         EXPECT_EQ(v["code"].asInt(), 206);
         EXPECT_EQ(v["rc"].asInt(), 0);
         EXPECT_TRUE(v.isMember("out"));
         EXPECT_TRUE(v["out"].isNull());
         EXPECT_EQ(v["result"].asInt(), 3);
       }},
      {"command", [&](EventLog& log) { log.Command(7, 100, 0, 1, 1); },
       [](const Json::Value& v) { EXPECT_EQ(v["out"].asInt(), 1); }},
      {"snapshot", [&](EventLog& log) { log.Snapshot(7, "{\"回风温度\":24.0}\n"); },
       [](const Json::Value& v) { EXPECT_EQ(v["text"].asString(), "{\"回风温度\":24.0}\n"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    std::ostringstream out;
    EventLog log(out);
    c.write(log);
    const std::string text = out.str();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    // UTF-8 as it is, not \u escapes.
    EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
    const Json::Value event = ParseLine(text);
    ASSERT_TRUE(event.isObject());
    EXPECT_EQ(event["event"].asString(), c.kind);
    EXPECT_EQ(event["device"].asInt(), 7);
    c.check(event);
  }
}

// On a site every line names its unit's bus; a device given no bus (a single
// unit from the command line) carries no such member at all.
TEST(EventLogTest, SiteLinesNameTheirUnitsBus) {
  std::ostringstream out;
  EventLog log(out);
  log.SetBus(4, "rs485-1");
  log.SetBus(5, "gateway");
  log.Alarm(4, "a", "name", true);
  log.Error(5, "read-registers 0 10", "timeout");
  log.Command(6, 100, 0, 1, 1);
  std::istringstream lines(out.str());
  std::vector<Json::Value> events;
  for (std::string line; std::getline(lines, line);) events.push_back(ParseLine(line));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["bus"].asString(), "rs485-1");
  EXPECT_EQ(events[1]["bus"].asString(), "gateway");
  EXPECT_FALSE(events[2].isMember("bus"));
}

// A restart must not erase the run before it: a second log on the same
// file appends after the first one's lines.
TEST(EventLogTest, FileKeepsWhatEarlierRunsWrote) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                     ("event-log-append-" + std::to_string(getpid()) + ".jsonl");
  std::filesystem::remove(path);
  std::vector<std::string> notices;
  for (const char* id : {"first", "second"}) {
    std::string error;
    auto log = EventLog::Create(path.string(), error,
                                [&](const std::string& text) { notices.push_back(text); });
    ASSERT_NE(log, nullptr) << error;
    log->Alarm(1, id, "name", true);
    EXPECT_EQ(log->lines_not_written(), 0u);
  }
  std::ifstream file(path);
  std::vector<std::string> ids;
  for (std::string line; std::getline(file, line);) ids.push_back(ParseLine(line)["id"].asString());
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(notices.empty());
  std::filesystem::remove(path);
}

// "changes" keeps out what every round brings (records, alarm-point
// reports) and keeps what says something happened or was asked; the bulk
// left out is no loss. A rotation that fails is said once, not per line.
TEST(EventLogTest, ChangesOnlyLeavesTheRoundBulkOut) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                       ("event-log-changes-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  // NAME.1 a folder with something in it: no rename can replace it.
  std::filesystem::create_directories(folder / "events.jsonl.1" / "inside");
  const std::string path = (folder / "events.jsonl").string();
  std::vector<std::string> notices;
  std::string error;
  EventLog::Options options;
  options.changes_only = true;
  options.limits = {200, 1};
  auto log = EventLog::Create(
      path, error, [&](const std::string& t) { notices.push_back(t); }, options);
  ASSERT_NE(log, nullptr) << error;
  const unsigned char record[] = {1, 2, 3};
  for (int round = 0; round < 3; ++round) {
    log->Record(1, 5156, record, sizeof record);
    log->ThresholdCheck(1, {2, "601500001001", "601500001001", "n", "n", false, 1});
    log->Alarm(1, "601500001001", "送风机1故障", round % 2 == 0);
    log->Error(1, "read-registers 0 10", "timeout");
    log->Command(1, 100, 0, 1, 1);
    log->Snapshot(1, "{}");
  }
  EXPECT_EQ(log->lines_not_written(), 0u);
  std::ifstream file(path);
  std::vector<std::string> kinds;
  for (std::string line; std::getline(file, line);) {
    kinds.push_back(ParseLine(line)["event"].asString());
  }
  const std::vector<std::string> kRound = {"alarm", "error", "command", "snapshot"};
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round)
    expected.insert(expected.end(), kRound.begin(), kRound.end());
  EXPECT_EQ(kinds, expected);
  ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
  EXPECT_NE(notices[0].find("grows past its limit"), std::string::npos) << notices[0];
  std::filesystem::remove_all(folder);
}

// A stream buffer that refuses everything while `full` is set, like a disk
// that fills up and is cleared again.
class FillingBuffer : public std::streambuf {
 public:
  bool full = false;
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (full || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    taken += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (full) return 0;
    taken.append(s, static_cast<std::size_t>(n));
    return n;
  }
};

// Every line not written is counted; a person is told once when writing
// starts to fail, not once per line, and again after it worked in between.
TEST(EventLogTest, LinesNotWrittenAreCountedAndSaidOncePerEpisode) {
  FillingBuffer buffer;
  std::ostream out(&buffer);
  std::vector<std::string> notices;
  EventLog log(out, [&](const std::string& text) { notices.push_back(text); });
  // Lines written (true) or refused (false), in order: two episodes.
  const bool kWritable[] = {true, false, false, false, true, true, false, false, true};
  std::uint64_t refused = 0;
  for (const bool writable : kWritable) {
    buffer.full = !writable;
    log.Error(3, "read-registers 700 2", "Connection timed out");
    if (!writable) ++refused;
  }
  EXPECT_EQ(log.lines_not_written(), refused);
  ASSERT_EQ(notices.size(), 2u);
  for (const std::string& notice : notices) {
    EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
    EXPECT_NE(notice.find("events"), std::string::npos) << notice;
  }
  // What went through is whole lines only.
  std::istringstream written(buffer.taken);
  int lines = 0;
  for (std::string line; std::getline(written, line); ++lines) {
    EXPECT_EQ(ParseLine(line)["event"].asString(), "error");
  }
  EXPECT_EQ(lines, static_cast<int>(std::size(kWritable) - refused));
}

}  // namespace
}  // namespace smd
