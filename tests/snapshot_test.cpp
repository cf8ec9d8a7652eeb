// The real-time snapshot (codes 801 and 803): the document's members and how
// each record value reads, when the cached document is rebuilt, and the
// buffers it is handed out through.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alarm_points_file.h"
#include "device/snapshot_text.h"
#include "device/ventorq_data.h"
#include "plugin_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testing_support::DeviceTest;

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// "2024-3-5 9:7:2" from the 7 stamp bytes at the end of a published record.
std::string StampOf(const std::vector<unsigned char>& record) {
  const unsigned char* s = record.data() + 274;
  std::ostringstream text;
  text << (s[0] | s[1] << 8) << '-' << +s[2] << '-' << +s[3] << ' ' << +s[4] << ':' << +s[5] << ':'
       << +s[6];
  return text.str();
}

class Snapshot : public DeviceTest {
 protected:
  int Call(int code, void* out, int out_size, int& out_len) {
    return device_->DeviceIoControl(code, nullptr, 0, out, out_size, out_len);
  }

  std::string Text() {
    std::vector<char> buffer(1 << 16);
    int len = -1;
    EXPECT_EQ(Call(801, buffer.data(), static_cast<int>(buffer.size()), len), 0);
    return std::string(buffer.data(), static_cast<std::size_t>(std::max(len, 0)));
  }

  Json::Value Document() { return Parse(Text()); }

  // Runs a round and gives it a time of its own, so the next 801 rebuilds
  // even when rounds complete within one second. The times are far from
  // the clock, so a later round or cache load always differs from them.
  Json::Value Poll() {
    EXPECT_TRUE(RunRound());
    smd::DeviceAccess::SetLastUpdate(*device_,
                                     ptime(boost::gregorian::date(2001, 1, 1)) + seconds(++polls_));
    return Document();
  }

  int polls_ = 0;
};

struct Shown {
  const char* key;
  int address;
  std::uint16_t raw;
  Json::Value value;
};

// One record with a distinct value in every field, and the document the
// unit's documentation says it reads as.
TEST_F(Snapshot, ShowsEveryFieldOfTheRecordUnderItsName) {
  const std::vector<Shown> coils = {
      {"送风机", 256, 1, "开启"},         {"外风机", 257, 0, "关闭"},
      {"水泵", 258, 2, "无效值"},         {"液管旁通电磁阀", 259, 1, "开启"},
      {"压机吸气电磁阀", 260, 0, "关闭"}, {"1#电加热", 261, 1, "开启"},
      {"2#电加热", 262, 0, "关闭"},       {"加湿器", 263, 255, "无效值"},
      {"加湿进水阀", 264, 1, "开启"},     {"加湿排水阀", 265, 0, "关闭"},
      {"压机加热带", 266, 1, "开启"},     {"故障报警", 267, 1, "开启"},
  };
  const std::vector<Shown> registers = {
      {"排气温度", 700, 234, 23.3999996185302734375},
      {"吸气温度", 701, 101, 10.1000003814697265625},
      {"送风温度", 703, 235, 23.5},
      {"回风温度", 707, 256, 25.6000003814697265625},
      {"回风湿度", 708, 487, 48.700000762939453125},
      {"高压压力", 709, 1803, 180.3000030517578125},
      {"低压压力", 710, 652, 65.1999969482421875},
      {"电源电压", 713, 230, 230.0},
      {"泵出口压力", 810, 33, 3.2999999523162841796875},
      {"泵进口压力", 811, 19, 1.89999997615814208984375},
      {"室外温度", 812, 65535, 6553.5},
      {"送风温度设定", 0, 180, 18.0},
      {"回风温度设定", 11, 240, 24.0},
      {"回风湿度设定", 1, 550, 55.0},
      {"温度控制", 13, 1, "回风"},
      {"送风机运行时间", 720, 11111, 11111.0},
      {"加湿器运行时间", 721, 2, 2.0},
      {"1#电加热运行时间", 722, 303, 303.0},
      {"压缩机运行时间", 723, 4040, 4040.0},
      {"水泵运行时间", 724, 5, 5.0},
      {"外风机运行时间", 725, 60606, 60606.0},
      {"2#电加热运行时间", 726, 7, 7.0},
      {"氟泵运行时间", 727, 65535, 65535.0},
      {"机组状态", 276, 3, "轮值高温高湿"},
      {"当前状态", 275, 6, "除湿防凝露"},
      {"压缩机逻辑状态", 274, 12, "排温限频"},
      {"当前控制温度", 628, 0, "送风"},
      {"送风机控制转速", 604, 1450, 1450.0},
      {"送风机实际转速1", 400, 1401, 1401.0},
      {"送风机实际转速2", 401, 1402, 1402.0},
      {"送风机实际转速3", 402, 1403, 1403.0},
      {"送风机实际转速4", 403, 1404, 1404.0},
      {"送风机实际转速5", 404, 1405, 1405.0},
      {"送风机实际转速6", 405, 1406, 1406.0},
      {"送风机实际转速7", 406, 1407, 1407.0},
      {"送风机实际转速8", 407, 1408, 1408.0},
      {"外风机输出", 730, 77, 77.0},
      {"加湿需求输出", 624, 88, 88.0},
      {"加湿电流", 712, 99, 99.0},
      {"压机母线电压", 750, 540, 540.0},
      {"压机输出电流", 752, 123, 123.0},
  };
  Json::Value expected(Json::objectValue);
  for (const Shown& s : coils) {
    model_.set_coil(s.address, static_cast<std::uint8_t>(s.raw));
    expected[s.key] = s.value;
  }
  for (const Shown& s : registers) {
    model_.set_reg(s.address, s.raw);
    expected[s.key] = s.value;
  }
  // Every third alarm coil set, some to a value other than 1; the coils
  // without a point are set too and must show nowhere.
  for (int coil = 0; coil < 176; ++coil) {
    model_.set_coil(coil, coil % 3 == 0 ? static_cast<std::uint8_t>(1 + coil % 2) : 0);
  }
  Json::Value& alerts = expected["AlertArray"] = Json::Value(Json::objectValue);
  // The names and coils as documented, not the device's own table: a
  // wrong row there shows here.
  const std::vector<testing_support::DocumentedAlarmPoint> points =
      testing_support::DocumentedAlarmPoints();
  ASSERT_EQ(points.size(), 110u);
  for (const testing_support::DocumentedAlarmPoint& point : points) {
    const bool active = point.coil % 3 == 0;
    expected[point.name] = active ? "告警" : "正常";
    alerts[point.name] = active;
  }

  const Json::Value doc = Poll();
  expected["更新时间"] = StampOf(recorder_.records.back());

  EXPECT_EQ(doc.getMemberNames(), expected.getMemberNames());
  EXPECT_EQ(doc.size(), 12u + 11u + 110u + 1u + 31u);
  EXPECT_FALSE(doc.isMember("风压差检测"));  // the record has no field for it
  for (const std::string& key : expected.getMemberNames()) {
    EXPECT_EQ(doc[key], expected[key]) << key;
  }
  // Single precision, not the double nearest the decimal tenth.
  EXPECT_NE(doc["排气温度"].asDouble(), 23.4);
}

struct Edge {
  bool coil;
  int address;
  std::uint16_t raw;
  const char* key;
  Json::Value value;
};

TEST_F(Snapshot, EnumerationsAndSwitchesReadTheirTablesAndNothingElse) {
  const Edge edges[] = {
      {true, 256, 0, "送风机", "关闭"},
      {true, 256, 1, "送风机", "开启"},
      {true, 256, 2, "送风机", "无效值"},
      {true, 267, 2, "故障报警", "无效值"},
      {false, 274, 0, "压缩机逻辑状态", "关机"},
      {false, 274, 16, "压缩机逻辑状态", "高压限频"},
      {false, 274, 17, "压缩机逻辑状态", "高压限频"},
      {false, 274, 18, "压缩机逻辑状态", "无效值"},
      {false, 276, 4, "机组状态", "预热"},
      {false, 276, 5, "机组状态", "无效值"},
      {false, 275, 10, "当前状态", "制冷防凝露"},
      {false, 275, 11, "当前状态", "无效值"},
      {false, 13, 0, "温度控制", "送风"},
      {false, 13, 2, "温度控制", "无效值"},
      {false, 628, 1, "当前控制温度", "回风"},
      {false, 628, 65535, "当前控制温度", "无效值"},
      {false, 700, 235, "排气温度", 23.5},
      {false, 713, 230, "电源电压", 230.0},
      {false, 812, 65535, "室外温度", 6553.5},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(std::string(e.key) + " " + std::to_string(e.raw));
    if (e.coil) {
      model_.set_coil(e.address, static_cast<std::uint8_t>(e.raw));
    } else {
      model_.set_reg(e.address, e.raw);
    }
    EXPECT_EQ(Poll()[e.key], e.value);
    model_ = sim::UnitModel();
  }
}

// The members that differ between two documents, as "key=value" and
// "AlertArray/key=value"; the time stamp is left out.
std::vector<std::string> Differences(const Json::Value& before, const Json::Value& after) {
  std::vector<std::string> changed;
  for (const std::string& key : after.getMemberNames()) {
    if (key == "更新时间" || key == "AlertArray" || after[key] == before[key]) continue;
    changed.push_back(key + "=" + after[key].asString());
  }
  const Json::Value& alerts = after["AlertArray"];
  for (const std::string& key : alerts.getMemberNames()) {
    if (alerts[key] == before["AlertArray"][key]) continue;
    changed.push_back("AlertArray/" + key + "=" + alerts[key].asString());
  }
  return changed;
}

// Each alarm point reads the coil of the alarm table and no other.
TEST_F(Snapshot, AnAlarmCoilChangesOnlyItsOwnPoint) {
  struct AlarmEdge {
    int coil;
    std::uint8_t raw;
    std::vector<std::string> changed;
  };
  const AlarmEdge edges[] = {
      {0, 1, {"排气温度探头失效=告警", "AlertArray/排气温度探头失效=true"}},
      {19, 1, {"滤网压差报警=告警", "AlertArray/滤网压差报警=true"}},
      {28, 1, {"送风机1故障=告警", "AlertArray/送风机1故障=true"}},
      {28, 7, {"送风机1故障=告警", "AlertArray/送风机1故障=true"}},
      {2, 1, {}},
      {164, 9, {}},
  };
  const Json::Value normal = Poll();
  ASSERT_EQ(normal["AlertArray"].size(), 110u);
  for (const AlarmEdge& e : edges) {
    SCOPED_TRACE("coil " + std::to_string(e.coil) + " = " + std::to_string(e.raw));
    model_.set_coil(e.coil, e.raw);
    EXPECT_EQ(Differences(normal, Poll()), e.changed);
    model_.set_coil(e.coil, 0);
  }
}

TEST(SnapshotStamp, FieldsAreWrittenWithoutPadding) {
  struct StampCase {
    TTime stamp;
    const char* text;
  };
  const StampCase cases[] = {
      {{2024, 3, 5, 9, 7, 2}, "2024-3-5 9:7:2"},
      {{2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59"},
      {{2025, 1, 2, 3, 4, 5}, "2025-1-2 3:4:5"},
      {{0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
  };
  for (const StampCase& c : cases) {
    EXPECT_EQ(ventorq::StampText(c.stamp), c.text);
  }
}

// The document names the round of the record it was built from.
TEST_F(Snapshot, UpdateTimeIsTheStampOfThePublishedRecord) {
  const Json::Value doc = Poll();
  EXPECT_EQ(doc["更新时间"].asString(), StampOf(recorder_.records.back()));
}

TEST_F(Snapshot, BeforeAnyRoundTheDocumentIsNull) {
  char buffer[8] = {};
  int len = -1;
  EXPECT_EQ(Call(801, buffer, sizeof buffer, len), 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(len)), "null\n");

  Json::Value* address = nullptr;
  EXPECT_EQ(Call(803, &address, sizeof address, len), 0);
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(address->isNull());
}

// The cached document is keyed by the time of the last round: the same
// time serves the same bytes without reading the record, a new one
// rebuilds.
TEST_F(Snapshot, RebuildsOnlyForANewerRound) {
  model_.set_reg(700, 100);
  ASSERT_TRUE(RunRound());
  const ptime first_round = smd::DeviceAccess::LastUpdate(*device_);
  const std::string first = Text();
  EXPECT_EQ(Text(), first);

  model_.set_reg(700, 200);
  EXPECT_EQ(Text(), first);  // no round, no change

  // A second round whose time equals the first, as when both complete
  // within one second: the record has changed, the document has not.
  ASSERT_TRUE(RunRound());
  smd::DeviceAccess::SetLastUpdate(*device_, first_round);
  EXPECT_EQ(Text(), first);

  // The same round seen in a later second.
  smd::DeviceAccess::SetLastUpdate(*device_, first_round + seconds(1));
  const Json::Value rebuilt = Document();
  EXPECT_EQ(rebuilt["排气温度"], 20.0);
  EXPECT_EQ(rebuilt["更新时间"].asString(), StampOf(recorder_.records.back()));
  EXPECT_EQ(rebuilt.size(), Parse(first).size());
}

// A cache load completes a round of its own: the next call shows the
// loaded record.
TEST_F(Snapshot, ShowsALoadedRecord) {
  Poll();
  Ventorq_Data_t cached{};
  cached.discharge_temp = 777;
  cached.output_state[0] = 1;
  ASSERT_TRUE(
      device_->LoadFromCache(reinterpret_cast<const unsigned char*>(&cached), sizeof cached));
  const Json::Value doc = Document();
  EXPECT_EQ(doc["排气温度"], 77.6999969482421875);
  EXPECT_EQ(doc["送风机"], "开启");
}

TEST_F(Snapshot, TextIsCopiedOnlyWhenItFits) {
  Poll();
  const std::string text = Text();
  const int size = static_cast<int>(text.size());
  struct BufferCase {
    const char* name;
    int out_size;
    bool null_out;
    int rc;
  };
  const BufferCase cases[] = {
      {"exact fit", size, false, 0},
      {"one byte short", size - 1, false, -1},
      {"negative size", -1, false, -1},
      {"null buffer", size, true, -1},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(text.size() + 1, '\xAA');
    int len = -100;
    EXPECT_EQ(Call(801, c.null_out ? nullptr : buffer.data(), c.out_size, len), c.rc);
    EXPECT_EQ(len, size);  // what was copied, or what would be needed
    const std::string copied(buffer.begin(), buffer.begin() + size);
    EXPECT_EQ(copied, c.rc == 0 ? text : std::string(text.size(), '\xAA'));
    EXPECT_EQ(buffer.back(), '\xAA');  // no terminating zero
  }
  EXPECT_TRUE(recorder_.base_io_codes.empty());
}

// 803 hands out the live document: one address for the device's life, a
// pointer's width of buffer needed (8 bytes here, 4 on armhf).
TEST_F(Snapshot, AddressIsStableAndNeedsAPointersWidth) {
  constexpr int kWidth = static_cast<int>(sizeof(void*));
  Poll();
  Json::Value* first = nullptr;
  int len = -100;
  ASSERT_EQ(Call(803, &first, kWidth, len), 0);
  EXPECT_EQ(len, kWidth);
  ASSERT_NE(first, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EXPECT_EQ(Json::FastWriter().write(*first), Text());
#pragma GCC diagnostic pop

  model_.set_reg(700, 300);
  Poll();
  Json::Value* second = nullptr;
  ASSERT_EQ(Call(803, &second, kWidth, len), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ((*second)["排气温度"], 30.0);

  for (int small : {kWidth - 1, 3, 0, -1}) {
    SCOPED_TRACE(small);
    unsigned char buffer[sizeof(void*)];
    std::memset(buffer, 0xAA, sizeof buffer);
    len = -100;
    EXPECT_EQ(Call(803, buffer, small, len), -1);
    EXPECT_EQ(len, kWidth);
    EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, 0xAA), kWidth);
  }
  EXPECT_TRUE(recorder_.base_io_codes.empty());
}

TEST_F(Snapshot, EachCallWritesItsLogLine) {
  for (int code : {801, 803}) {
    char buffer[1] = {};
    int len = 0;
    testing::internal::CaptureStdout();
    Call(code, buffer, 0, len);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ventorq::DeviceIoControl " + std::to_string(code) + "\n");
  }
}

}  // namespace
