// The alarm side of the configuration: which identifier scheme the device
// reports under, and the threshold references loaded under scheme 3.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "acquisition_support.h"

namespace {

using testing_support::Bench;
using testing_support::ParseJson;

// What the alarm check of the following round shows of the scheme.
enum class Reports { kNothing, kScheme1, kScheme2 };

// Finds the scheme from outside by running a round and looking at the first identifier reported.
// Point 1 has a different identifier in each scheme, so one report is enough to tell them apart.
// It opens its own stdout capture, so the caller must have closed any other before calling.
Reports ObservedScheme(Bench& bench) {
  // Without this, reports from an earlier round could be taken for those of the round about to
  // run.
  bench.recorder.Clear();
  testing::internal::CaptureStdout();
  const bool completed = bench.RunRound();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(completed);
  const auto& checks = bench.recorder.checks;
  if (checks.empty()) return Reports::kNothing;
  EXPECT_EQ(checks.size(), 110u);
  if (checks[0].id == "602400101001") return Reports::kScheme1;
  if (checks[0].id == "120830170010") return Reports::kScheme2;
  ADD_FAILURE() << "unknown identifier " << checks[0].id;
  return Reports::kNothing;
}

TEST(AlarmSettings, ConfigurationsGiveTheirLinesAndScheme) {
  // Here `lines` is the complete output of the configuration step, compared exactly, and `reports`
  // is what the next round shows. An empty `lines` goes with scheme 1, the one a device keeps when
  // no usable b_mode is given.
  struct Case {
    const char* what;
    unsigned int data_id;
    const char* config;
    const char* lines;
    Reports reports;
  };
  // Under scheme 3 the output shows how far loading got: "here 1" for the scheme itself, "here 2"
  // once thresholdSetting is present and not null, then "here" and the key for each member of an
  // object. An array reaches "here 2" but has no members to visit. In the "mobile:" line each of
  // the three references ends in a semicolon, so three missing ones give ";;;". Level and value
  // are 0 there because the host holds no threshold for those keys.
  const Case cases[] = {
      {"text 3 with an empty threshold object", 12,
       R"({"appSetting":{"b_mode":"3"},"thresholdSetting":{}})",
       "InitSetting 12 b_mode_:3\nhere 1\nhere 2\n", Reports::kNothing},
      {"number 2", 5, R"({"appSetting":{"b_mode":2},"thresholdSetting":{"k":{}}})",
       "InitSetting 5 b_mode_:2\n", Reports::kScheme2},
      {"text 1", 5, R"({"appSetting":{"b_mode":"1"}})", "InitSetting 5 b_mode_:1\n",
       Reports::kScheme1},
      {"text without digits", 5, R"({"appSetting":{"b_mode":"two"}})", "InitSetting 5 b_mode_:0\n",
       Reports::kNothing},
      {"blanks, sign and a tail, as atoi reads them", 5, R"({"appSetting":{"b_mode":" \t+2x"}})",
       "InitSetting 5 b_mode_:2\n", Reports::kScheme2},
      {"too large a number saturates", 5, R"({"appSetting":{"b_mode":"99999999999"}})",
       "InitSetting 5 b_mode_:2147483647\n", Reports::kNothing},
      {"too small a number saturates", 5, R"({"appSetting":{"b_mode":"-99999999999"}})",
       "InitSetting 5 b_mode_:-2147483648\n", Reports::kNothing},
      {"appSetting as text", 5, R"({"appSetting":"b_mode"})", "", Reports::kScheme1},
      {"no appSetting", 5, R"({"b_mode":"2"})", "", Reports::kScheme1},
      {"appSetting null", 5, R"({"appSetting":null})", "", Reports::kScheme1},
      {"b_mode null", 5, R"({"appSetting":{"b_mode":null}})", "", Reports::kScheme1},
      {"b_mode an object", 5, R"({"appSetting":{"b_mode":{"v":"2"}}})", "", Reports::kScheme1},
      {"b_mode an array", 5, R"({"appSetting":{"b_mode":["2"]}})", "", Reports::kScheme1},
      {"configuration not an object", 5, R"(["appSetting"])", "", Reports::kScheme1},
      {"scheme 3 without thresholdSetting", 5, R"({"appSetting":{"b_mode":"3"}})",
       "InitSetting 5 b_mode_:3\nhere 1\n", Reports::kNothing},
      {"scheme 3 with thresholdSetting null", 5,
       R"({"appSetting":{"b_mode":"3"},"thresholdSetting":null})",
       "InitSetting 5 b_mode_:3\nhere 1\n", Reports::kNothing},
      {"thresholdSetting as text", 5, R"({"appSetting":{"b_mode":"3"},"thresholdSetting":"k1"})",
       "InitSetting 5 b_mode_:3\nhere 1\nhere 2\n", Reports::kNothing},
      {"thresholdSetting as an array", 5,
       R"({"appSetting":{"b_mode":"3"},"thresholdSetting":[{"SignalName":"Fan"}]})",
       "InitSetting 5 b_mode_:3\nhere 1\nhere 2\n", Reports::kNothing},
      {"members that are not objects", 5,
       R"({"appSetting":{"b_mode":"3"},"thresholdSetting":{"a":5,"b":"x","c":[]}})",
       "InitSetting 5 b_mode_:3\nhere 1\nhere 2\nhere a\nhere b\nhere c\n", Reports::kNothing},
      {"member with only a signal name", 7,
       R"({"appSetting":{"b_mode":"3"},"thresholdSetting":{"k1":{"SignalName":"Fan"}}})",
       "InitSetting 7 b_mode_:3\nhere 1\nhere 2\nhere k1\n"
       "7 NMAlarmID is missing\n7 ID is missing\n7 SignalNumber is missing\n"
       "mobile:k1:;;; level:0 value:0\n",
       Reports::kNothing},
      {"member with all three references", 7,
       R"({"appSetting":{"b_mode":"3"},"thresholdSetting":)"
       R"({"k2":{"SignalName":"Pump","NMAlarmID":"A1","ID":"B2","SignalNumber":3}}})",
       "InitSetting 7 b_mode_:3\nhere 1\nhere 2\nhere k2\nmobile:k2:A1;B2;3; level:0 value:0\n",
       Reports::kNothing},
      {"references that are objects, arrays or null count as missing", 7,
       R"({"appSetting":{"b_mode":"3"},"thresholdSetting":)"
       R"({"k3":{"NMAlarmID":{"v":"A1"},"ID":["B2"],"SignalNumber":null}}})",
       "InitSetting 7 b_mode_:3\nhere 1\nhere 2\nhere k3\n"
       "7 NMAlarmID is missing\n7 ID is missing\n7 SignalNumber is missing\n"
       "mobile:k3:;;; level:0 value:0\n",
       Reports::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh device for each case, so the scheme seen after a configuration that sets none is the
    // default and not one left by an earlier row.
    Bench bench;
    // Parsed before the capture starts, so a complaint about bad JSON does not end up in the text
    // compared below.
    const Json::Value config = ParseJson(c.config);
    // Starts as false so that an exception, which EXPECT_NO_THROW catches, also fails the check on
    // the result. As the exception goes no further, the capture is still closed.
    bool result = false;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(result = bench.Configure(c.data_id, config));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    EXPECT_TRUE(result);  // what the host's own settings step answered
    // Must follow the end of the capture above, since the helper starts one of its own.
    EXPECT_EQ(ObservedScheme(bench), c.reports);
  }
}

TEST(AlarmSettings, SchemeThreeStoresReferencesAndReadsTheHostThresholds) {
  Bench bench;
  // The thresholds have to be in the host's maps before Configure, because the device looks them
  // up by member key while it loads the references. Here k2 gets 4 and 1.5, which its "mobile:"
  // line then prints.
  smd::DeviceAccess::ThresholdLevels(*bench.device)["k2"] = 4;
  smd::DeviceAccess::ThresholdValues(*bench.device)["k2"] = 1.5f;
  // The three members cover a name without references, a full set, and a name of the wrong type
  // beside a single reference.
  const Json::Value config = ParseJson(R"({
      "appSetting": {"b_mode": "3"},
      "thresholdSetting": {
        "k1": {"SignalName": "Fan"},
        "k2": {"SignalName": "Pump", "NMAlarmID": "A1", "ID": "B2", "SignalNumber": 3},
        "k3": {"SignalName": ["Valve"], "ID": "C3"}}})");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(bench.Configure(7, config));
  const std::string out = testing::internal::GetCapturedStdout();
  // Searches for this one line only; the full output of such a configuration is compared in the
  // table test above.
  EXPECT_NE(out.find("mobile:k2:A1;B2;3; level:4 value:1.5\n"), std::string::npos) << out;

  // There is no k3 here: its SignalName is an array, so no name is stored, although its references
  // still are.
  const std::map<std::string, std::string> names = {{"k1", "Fan"}, {"k2", "Pump"}};
  // The references keep fixed places, NMAlarmID, ID, SignalNumber, and a missing one leaves its
  // place empty. So k3, with only an ID, becomes ";C3;;", and the number 3 of k2 is stored as
  // text.
  const std::map<std::string, std::string> refs = {
      {"k1", ";;;"}, {"k2", "A1;B2;3;"}, {"k3", ";C3;;"}};
  EXPECT_EQ(testing_support::SignalNames(*bench.device), names);
  EXPECT_EQ(testing_support::AlarmRefs(*bench.device), refs);
  // Looking a key up adds it to the host's maps with 0.
  const std::map<std::string, int> levels = {{"k1", 0}, {"k2", 4}, {"k3", 0}};
  // Whole maps are compared, so a key added beyond these three would fail as well as a wrong
  // value.
  const std::map<std::string, float> values = {{"k1", 0.0f}, {"k2", 1.5f}, {"k3", 0.0f}};
  EXPECT_EQ(smd::DeviceAccess::ThresholdLevels(*bench.device), levels);
  EXPECT_EQ(smd::DeviceAccess::ThresholdValues(*bench.device), values);

  // A later configuration overwrites its keys and keeps the others.
  testing::internal::CaptureStdout();
  // This configuration has no appSetting, so scheme 3 stays in force from the first one; that is
  // why its thresholdSetting is still loaded.
  ASSERT_TRUE(bench.Configure(7, ParseJson(R"({"thresholdSetting":{"k1":{"ID":"X"}}})")));
  testing::internal::GetCapturedStdout();
  // The reference text of a key is rebuilt as a whole from the new member, with empty places for
  // what that member lacks.
  EXPECT_EQ(testing_support::AlarmRefs(*bench.device).at("k1"), ";X;;");
  EXPECT_EQ(testing_support::AlarmRefs(*bench.device).at("k2"), "A1;B2;3;");
  // The new k1 has no SignalName, and the name stored earlier survives: names are replaced only
  // when a new one is given.
  EXPECT_EQ(testing_support::SignalNames(*bench.device).at("k1"), "Fan");
}

}  // namespace
