// The unit's run state as the unit type reads it from the record: each
// state and mode word the unit reports, read from its own register (the
// compressor's state and the control-air word beside them hold other
// values, so a read of the wrong word shows), and what clients are given
// of it, for values the unit type knows and for ones it does not.
#include "host/unit_types/run_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/unit_types/unit_type.h"
#include "host_test_support.h"
#include "src/device/ventorq_data.h"

namespace smd {
namespace {

std::vector<unsigned char> Record(std::uint16_t unit_state, std::uint16_t mode) {
  Ventorq_Data_t record{};
  record.unit_state = unit_state;
  record.operating_mode = mode;
  // Neighbours with values of their own: a reader off by a word reads these.
  record.compressor_state = 7;
  record.run_time[7] = 3;
  record.control_air_current = 9;
  std::vector<unsigned char> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

struct Case {
  std::uint16_t unit_state;
  std::uint16_t mode;
  const char* power;
  bool running;
  std::vector<std::string> modes;
  const char* words;
  const char* state_text;  // null: none
  const char* mode_text;
};

TEST(RunStateTest, TheUnitsStateAndModeReadAsItReportsThem) {
  const Case cases[] = {
      {1, 1, "on", true, {"cooling"}, "on, cooling", "运行", "制冷"},
      {1, 0, "on", false, {}, "on, standby", "运行", "待机"},
      {0, 0, "off", false, {}, "off", "停止", "待机"},
      {2, 1, "off", false, {"cooling"}, "off, stopping", "停机中", "制冷"},
      {4, 0, "on", false, {}, "on, preheating, standby", "预热", "待机"},
      {1,
       8,
       "on",
       true,
       {"humidifying", "cooling"},
       "on, humidifying and cooling",
       "运行",
       "加湿制冷"},
      {1,
       7,
       "on",
       true,
       {"humidifying", "heating"},
       "on, humidifying and heating",
       "运行",
       "加湿加热"},
      {1,
       5,
       "on",
       true,
       {"dehumidifying"},
       "on, dehumidifying with temperature compensation",
       "运行",
       "除湿温度补偿"},
      {1, 10, "on", true, {"cooling"}, "on, cooling against condensation", "运行", "制冷防凝露"},
      // Words the unit type does not know: said so, never guessed.
      {1, 11, "on", false, {}, "on, mode unknown", "运行", nullptr},
      {5, 1, "unknown", false, {"cooling"}, "unknown", nullptr, "制冷"},
      {0xFFFF, 0xFFFF, "unknown", false, {}, "unknown", nullptr, nullptr},
  };
  const UnitType& type = DefaultUnitType();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.unit_state) + "/" + std::to_string(c.mode));
    const std::vector<unsigned char> record = Record(c.unit_state, c.mode);
    const std::optional<RunState> run = type.ReadRunState(record.data(), record.size());
    ASSERT_TRUE(run);
    const Json::Value document = RunStateDocument(*run);
    EXPECT_EQ(document["power"], c.power);
    EXPECT_EQ(document["running"], c.running);
    std::vector<std::string> modes;
    for (const Json::Value& mode : document["modes"]) modes.push_back(mode.asString());
    EXPECT_EQ(modes, c.modes);
    EXPECT_EQ(document["words"], c.words);
    EXPECT_EQ(document["unitText"]["state"],
              c.state_text ? Json::Value(c.state_text) : Json::Value());
    EXPECT_EQ(document["unitText"]["mode"], c.mode_text ? Json::Value(c.mode_text) : Json::Value());
    // Every mode a unit works in has its series among the type's modes.
    for (const std::string& mode : modes) {
      bool listed = false;
      for (const char* known : type.run_modes()) listed = listed || mode == known;
      EXPECT_TRUE(listed) << mode;
    }
  }
}

TEST(RunStateTest, BytesThatAreNoRecordOfTheTypeGiveNoRunState) {
  const std::vector<unsigned char> record = Record(1, 1);
  const UnitType& type = DefaultUnitType();
  EXPECT_FALSE(type.ReadRunState(record.data(), record.size() - 1));
  EXPECT_FALSE(type.ReadRunState(nullptr, record.size()));
}

}  // namespace
}  // namespace smd
