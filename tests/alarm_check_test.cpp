// The per-round report of the 110 alarm points to the host's alarm service.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition_support.h"

namespace {

using testing_support::Bench;
using testing_support::DeviceTest;
using testing_support::ParseJson;

struct Point {
  int number;
  const char* scheme1_id;
  const char* scheme2_id;
  const char* name;
  int coil;
};

// The unit's alarm points in report order, as the unit's documentation
// lists them.
const Point kPoints[] = {
    {1, "602400101001", "120830170010", "排气温度探头失效", 0},
    {2, "602400101002", "120830170020", "吸气温度探头失效", 1},
    {3, "602400101003", "120830170030", "回风温度探头故障", 7},
    {4, "602400101004", "120830170040", "回风湿度探头故障", 8},
    {5, "602400101005", "120830170050", "高压压力探头失效", 9},
    {6, "602400101006", "120830170060", "低压压力探头失效", 10},
    {7, "602400101007", "120830170070", "排气高温报警", 11},
    {8, "602400101008", "120830170080", "排气高温锁定", 12},
    {9, "602400101009", "120830170090", "外风机维护故障", 13},
    {10, "602400101010", "120830170100", "漏水告警", 16},
    {11, "602400101011", "120830170110", "烟感告警", 17},
    {12, "602400101012", "120830170120", "远程关机", 18},
    {13, "602400101013", "120830170130", "滤网压差报警", 19},
    {14, "602400101014", "120830170140", "电加热保护", 20},
    {15, "602400101015", "120830170150", "2#电加热维护故障", 21},
    {16, "602400101016", "120830170160", "送风机3故障", 22},
    {17, "602400101017", "120830170170", "高压锁定故障", 23},
    {18, "602400101018", "120830170180", "低压锁定故障", 24},
    {19, "602400101019", "120830170190", "高压报警", 25},
    {20, "602400101020", "120830170200", "低压报警", 26},
    {21, "602400101021", "120830170210", "高液位告警", 27},
    {22, "602400101022", "120830170220", "送风机1故障", 28},
    {23, "602400101023", "120830170230", "低压压力传感器锁定", 29},
    {24, "602400101024", "120830170240", "低过热度报警", 30},
    {25, "602400101025", "120830170250", "加湿排水告警", 31},
    {26, "602400101026", "120830170260", "送风低温告警", 32},
    {27, "602400101027", "120830170270", "送风高温告警", 33},
    {28, "602400101028", "120830170280", "回风高湿告警", 34},
    {29, "602400101029", "120830170290", "回风低湿告警", 35},
    {30, "602400101030", "120830170300", "回风低温告警", 36},
    {31, "602400101031", "120830170310", "回风高温告警", 37},
    {32, "602400101032", "120830170320", "送风机维护故障", 38},
    {33, "602400101033", "120830170330", "加湿器维护故障", 39},
    {34, "602400101034", "120830170340", "1#电加热维护故障", 40},
    {35, "602400101035", "120830170350", "压缩机维护故障", 41},
    {36, "602400101036", "120830170360", "水泵维护故障", 42},
    {37, "602400101037", "120830170370", "电源丢失告警", 43},
    {38, "602400101038", "120830170380", "电源过压告警", 44},
    {39, "602400101039", "120830170390", "电源欠压告警", 45},
    {40, "602400101040", "120830170400", "电源频率偏离", 46},
    {41, "602400101041", "120830170410", "电源缺错相", 47},
    {42, "602400101042", "120830170420", "压机电流异常告警", 48},
    {43, "602400101043", "120830170430", "冷媒泄露或灌注量不足报警", 49},
    {44, "602400101044", "120830170440", "KD7034通讯故障", 51},
    {45, "602400101045", "120830170450", "送风机2通讯故障", 52},
    {46, "602400101046", "120830170460", "送风机3通讯故障", 53},
    {47, "602400101047", "120830170470", "外风机通讯故障", 54},
    {48, "602400101048", "120830170480", "回风温湿度通讯故障", 55},
    {49, "602400101049", "120830170490", "送风温湿度通讯故障", 56},
    {50, "602400101050", "120830170500", "送风机2故障", 57},
    {51, "602400101051", "120830170510", "送风机风速故障", 58},
    {52, "602400101052", "120830170520", "排水故障告警", 59},
    {53, "602400101053", "120830170530", "加湿器高电流报警", 61},
    {54, "602400101054", "120830170540", "从机离线", 62},
    {55, "602400101055", "120830170550", "主机离线", 63},
    {56, "602400101056", "120830170560", "加湿器断水告警", 64},
    {57, "602400101057", "120830170570", "加湿排水故障告警", 65},
    {58, "602400101058", "120830170580", "压缩机严重故障", 68},
    {59, "602400101059", "120830170590", "外风机严重故障", 69},
    {60, "602400101060", "120830170600", "压缩机驱动通讯故障", 70},
    {61, "602400101061", "120830170610", "送风湿度探头故障", 71},
    {62, "602400101062", "120830170620", "1#送风机风速", 72},
    {63, "602400101063", "120830170630", "2#送风机风速", 73},
    {64, "602400101064", "120830170640", "3#送风机风速", 74},
    {65, "602400101065", "120830170650", "4#送风机风速", 75},
    {66, "602400101066", "120830170660", "5#送风机风速", 76},
    {67, "602400101067", "120830170670", "6#送风机风速", 77},
    {68, "602400101068", "120830170680", "7#送风机风速", 78},
    {69, "602400101069", "120830170690", "8#送风机风速", 79},
    {70, "602400101070", "120830170700", "压机电流异常锁定", 87},
    {71, "602400101071", "120830170710", "压缩机启动失败", 95},
    {72, "602400101072", "120830170720", "泵低扬程告警", 96},
    {73, "602400101073", "120830170730", "泵低扬程告警锁定", 97},
    {74, "602400101074", "120830170740", "泵高扬程告警", 98},
    {75, "602400101075", "120830170750", "泵高扬程告警锁定", 99},
    {76, "602400101076", "120830170760", "氟泵过载", 100},
    {77, "602400101077", "120830170770", "泵出口压力探头失效", 101},
    {78, "602400101078", "120830170780", "室外环境温度探头故障", 102},
    {79, "602400101079", "120830170790", "泵驱动相电流过流报警", 103},
    {80, "602400101080", "120830170800", "泵驱动器短路故障", 104},
    {81, "602400101081", "120830170810", "泵驱动温度传感器故障", 105},
    {82, "602400101082", "120830170820", "泵驱动过热保护", 106},
    {83, "602400101083", "120830170830", "泵驱动直流母线过压", 107},
    {84, "602400101084", "120830170840", "泵驱动直流母线欠压", 108},
    {85, "602400101085", "120830170850", "泵驱动缺相报警", 109},
    {86, "602400101086", "120830170860", "氟泵驱动通讯故障", 110},
    {87, "602400101087", "120830170870", "风机相电流过流报警", 112},
    {88, "602400101088", "120830170880", "风机驱动器短路故障", 113},
    {89, "602400101089", "120830170890", "风机驱动温度传感器故障", 114},
    {90, "602400101090", "120830170900", "风机驱动过热保护", 117},
    {91, "602400101091", "120830170910", "风机驱动直流母线过压", 119},
    {92, "602400101092", "120830170920", "风机驱动直流母线欠压", 120},
    {93, "602400101093", "120830170930", "泵进口压力失效", 125},
    {94, "602400101094", "120830170940", "外风机驱动通讯离线", 126},
    {95, "602400101095", "120830170950", "风机驱动缺相报警", 127},
    {96, "602400101096", "120830170960", "压机瞬时过流报警", 160},
    {97, "602400101097", "120830170970", "压机短路故障", 161},
    {98, "602400101098", "120830170980", "压机温度传感器故障", 162},
    {99, "602400101099", "120830170990", "压机IPM故障", 163},
    {100, "602400101100", "120830171000", "压机过热保护", 165},
    {101, "602400101101", "120830171010", "压机PFC故障", 166},
    {102, "602400101102", "120830171020", "压机直流母线过压", 167},
    {103, "602400101103", "120830171030", "压机直流母线欠压", 168},
    {104, "602400101104", "120830171040", "压机交流欠压报警", 169},
    {105, "602400101105", "120830171050", "压机母线输入过流", 170},
    {106, "602400101106", "120830171060", "压机模拟量采样故障", 171},
    {107, "602400101107", "120830171070", "压机电机参数错误", 172},
    {108, "602400101108", "120830171080", "压机交流输入过压", 173},
    {109, "602400101109", "120830171090", "压机相线过流报警", 174},
    {110, "602400101110", "120830171100", "压机转子动作异常", 175},
};
static_assert(sizeof kPoints / sizeof kPoints[0] == 110);

void Configure(Bench& bench, const std::string& b_mode) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(bench.Configure(1, ParseJson(R"({"appSetting":{"b_mode":")" + b_mode + "\"}}")));
  testing::internal::GetCapturedStdout();
}

void RunQuietRound(Bench& bench) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(bench.RunRound());
  testing::internal::GetCapturedStdout();
}

TEST(AlarmCheck, EachSchemeReportsEveryPointInOrderWithItsIdentifier) {
  for (const int scheme : {1, 2}) {
    SCOPED_TRACE("scheme " + std::to_string(scheme));
    Bench bench;
    Configure(bench, std::to_string(scheme));
    RunQuietRound(bench);
    const std::vector<smd::ThresholdCheck>& checks = bench.recorder.checks;
    ASSERT_EQ(checks.size(), 110u);
    for (std::size_t i = 0; i < 110; ++i) {
      const Point& point = kPoints[i];
      SCOPED_TRACE("point " + std::to_string(point.number));
      const std::string id = scheme == 1 ? point.scheme1_id : point.scheme2_id;
      EXPECT_EQ(checks[i].kind, 2);
      EXPECT_EQ(checks[i].id, id);
      EXPECT_EQ(checks[i].id2, id);
      EXPECT_EQ(checks[i].name, point.name);
      EXPECT_EQ(checks[i].name2, point.name);
      EXPECT_FALSE(checks[i].active);
      EXPECT_EQ(checks[i].seq, point.number);
    }
    EXPECT_EQ(smd::DeviceAccess::AlarmSeq(*bench.device), 111);
  }
}

TEST(AlarmCheck, EachCoilRaisesOnlyItsOwnPoint) {
  // Every coil of the alarm block set alone: a point's coil raises exactly
  // that point, the 66 coils without a point raise nothing.
  Bench bench;
  int unassigned = 0;
  for (int coil = 0; coil < 176; ++coil) {
    SCOPED_TRACE("coil " + std::to_string(coil));
    bench.model.set_coil(coil, 1);
    bench.recorder.Clear();
    RunQuietRound(bench);
    bench.model.set_coil(coil, 0);
    ASSERT_EQ(bench.recorder.checks.size(), 110u);
    int active = 0;
    for (std::size_t i = 0; i < 110; ++i) {
      const bool own = kPoints[i].coil == coil;
      EXPECT_EQ(bench.recorder.checks[i].active, own) << "point " << kPoints[i].number;
      active += bench.recorder.checks[i].active;
    }
    unassigned += active == 0;
  }
  EXPECT_EQ(unassigned, 66);
}

TEST(AlarmCheck, AnyNonZeroByteIsActive) {
  struct Case {
    int coil;
    std::uint8_t value;
    int point;  // the one active point, 0 for none
    const char* name;
  };
  const Case cases[] = {
      {19, 1, 13, "滤网压差报警"}, {28, 1, 22, "送风机1故障"},   {51, 1, 44, "KD7034通讯故障"},
      {19, 2, 13, "滤网压差报警"}, {28, 255, 22, "送风机1故障"}, {2, 1, 0, ""},
      {164, 255, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("coil " + std::to_string(c.coil) + " = " + std::to_string(c.value));
    Bench bench;
    bench.model.set_coil(c.coil, c.value);
    RunQuietRound(bench);
    ASSERT_EQ(bench.recorder.checks.size(), 110u);
    for (const smd::ThresholdCheck& check : bench.recorder.checks) {
      const bool expected = static_cast<int>(check.seq) == c.point;
      EXPECT_EQ(check.active, expected) << check.name;
      if (expected) {
        EXPECT_EQ(check.name, c.name);
      }
    }
  }
}

TEST(AlarmCheck, OtherSchemesReportNothing) {
  for (const char* scheme : {"0", "3", "-1", "4"}) {
    SCOPED_TRACE(std::string("scheme ") + scheme);
    Bench bench;
    Configure(bench, scheme);
    bench.model.set_coil(19, 1);
    RunQuietRound(bench);
    EXPECT_TRUE(bench.recorder.checks.empty());
    EXPECT_EQ(smd::DeviceAccess::AlarmSeq(*bench.device), 1);
    EXPECT_EQ(bench.recorder.records.size(), 1u);  // the round itself still completes
  }
}

class AlarmTransitions : public DeviceTest {};

TEST_F(AlarmTransitions, OnlyChangesOfStateAreCounted) {
  struct Case {
    const char* what;
    std::uint8_t coil19;
    const char* line;
    std::size_t batch;
  };
  const Case rounds[] = {
      {"point goes active", 1, "rvSize is 1\n", 1},
      {"point stays active", 1, "rvSize is 0\n", 0},
      {"point clears", 0, "rvSize is 1\n", 1},
      {"point stays clear", 0, "rvSize is 0\n", 0},
  };
  for (const Case& c : rounds) {
    SCOPED_TRACE(c.what);
    model_.set_coil(19, c.coil19);
    recorder_.Clear();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    ASSERT_EQ(recorder_.batches.size(), 1u);
    ASSERT_EQ(recorder_.batches[0].size(), c.batch);
    if (c.batch == 1) {
      EXPECT_EQ(recorder_.batches[0][0].id, "602400101013");
      EXPECT_EQ(recorder_.batches[0][0].active, c.coil19 != 0);
      EXPECT_EQ(recorder_.batches[0][0].seq, 13);
    }
  }
}

}  // namespace
