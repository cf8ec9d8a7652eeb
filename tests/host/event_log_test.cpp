// Every event is one line holding one JSON object with its kind and the
// device, and texts keep their UTF-8 as it is.
#include "host/event_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace smd
