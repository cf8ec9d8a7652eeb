// How the record is presented in the real-time snapshot: the keys (Chinese
// point names, the system's own texts), the field each one shows and how.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ventorq_data.h"

namespace ventorq {

inline constexpr const char* kOn = "开启";
inline constexpr const char* kOff = "关闭";
// Stands in for an output state byte other than 0 or 1, and for an enumeration value at or past
// the end of its texts.
inline constexpr const char* kInvalid = "无效值";
inline constexpr const char* kAlarm = "告警";
inline constexpr const char* kNormal = "正常";
// Key of a nested JSON object, not an array: its members are the alarm point names, each with a
// boolean.
inline constexpr const char* kAlertArray = "AlertArray";
inline constexpr const char* kUpdateTime = "更新时间";

// output_state[i], in record order.
inline constexpr std::array<const char*, 12> kOutputStateKeys{{
    "送风机", "外风机", "水泵", "液管旁通电磁阀", "压机吸气电磁阀", "1#电加热",
    "2#电加热", "加湿器", "加湿进水阀", "加湿排水阀", "压机加热带", "故障报警",
}};

// A view of a text table, without ownership: the raw register value is the index, and size is the
// first value that has no text. An empty {} has size 0, so every value would read as kInvalid.
struct Enumeration {
  const char* const* texts;
  std::size_t size;
};

// Indexed by the raw word: 0 is supply air, 1 is return air. Both the setting and the basis
// currently in use are shown through this table.
inline constexpr const char* kControlBasisTexts[] = {"送风", "回风"};
// Position is meaning here: a text inserted in the middle would shift every later state. With five
// texts, 0 to 4 are named and 5 reads as kInvalid.
inline constexpr const char* kUnitStateTexts[] = {"停止", "运行", "停机中", "轮值高温高湿", "预热"};
// Eleven texts for values 0 to 10.
inline constexpr const char* kOperatingModeTexts[] = {
    "待机", "制冷", "制热", "加湿", "除湿", "除湿温度补偿",
    "除湿防凝露", "加湿加热", "加湿制冷", "除湿制冷", "制冷防凝露"};
// Eighteen texts for values 0 to 17. The last two are the same, so 16 and 17 cannot be told apart
// in the snapshot.
inline constexpr const char* kCompressorStateTexts[] = {
    "关机", "正常控制", "手动", "压差升频", "回油", "高压", "高排温", "低吸气", "高吸气",
    "防凝露", "除湿", "强制制冷", "排温限频", "启动过程", "关机过程", "高电流限频",
    "高压限频", "高压限频"};

// Takes the array by reference so that N is deduced and the size follows the table when a text is
// added. The result points into the array, which must therefore outlive it; the tables above have
// static storage.
template <std::size_t N>
constexpr Enumeration MakeEnumeration(const char* const (&texts)[N]) {
  return {texts, N};
}

// Chooses the JSON form of a raw word. With kTenths, 500 becomes 50.0; with kAsIs, 500 stays 500,
// though still as a floating-point number; kEnumeration gives a string.
enum class Presentation : std::uint8_t { kTenths, kAsIs, kEnumeration };

// One snapshot member. The build reads two bytes at offset whatever the field's declared type, so
// a row must not point at the byte arrays or the time stamp. The key is used directly as the JSON
// member name, so a key repeated in either table would overwrite the earlier value.
struct NumberField {
  const char* key;
  std::uint16_t offset;  // of a 16-bit field
  Presentation presentation;
  Enumeration enumeration;  // for kEnumeration
};

// Measurements, shown after the output states and before the alarms.
inline constexpr std::array<NumberField, 11> kMeasurements{{
    {"排气温度", offsetof(Ventorq_Data_t, discharge_temp), Presentation::kTenths, {}},
    {"吸气温度", offsetof(Ventorq_Data_t, suction_temp), Presentation::kTenths, {}},
    {"送风温度", offsetof(Ventorq_Data_t, supply_air_temp), Presentation::kTenths, {}},
    {"回风温度", offsetof(Ventorq_Data_t, return_air_temp), Presentation::kTenths, {}},
    {"回风湿度", offsetof(Ventorq_Data_t, return_air_humidity), Presentation::kTenths, {}},
    {"高压压力", offsetof(Ventorq_Data_t, high_pressure), Presentation::kTenths, {}},
    {"低压压力", offsetof(Ventorq_Data_t, low_pressure), Presentation::kTenths, {}},
    {"电源电压", offsetof(Ventorq_Data_t, supply_voltage), Presentation::kAsIs, {}},
    {"泵出口压力", offsetof(Ventorq_Data_t, pump_outlet_pressure), Presentation::kTenths, {}},
    {"泵进口压力", offsetof(Ventorq_Data_t, pump_inlet_pressure), Presentation::kTenths, {}},
    {"室外温度", offsetof(Ventorq_Data_t, outdoor_temp), Presentation::kTenths, {}},
}};

// Byte offset of run_time[i], for i from 0 to 7; i is not checked. RunTime(7) is 222 + 14 = 236,
// the last word before unit_state at 238.
constexpr std::uint16_t RunTime(int i) {
  return static_cast<std::uint16_t>(offsetof(Ventorq_Data_t, run_time) + 2 * i);
}
// Same scheme for supply_fan_speed: FanSpeed(7) is 248 + 14 = 262, and the array ends at 264. The
// snapshot keys count from 1, so index 0 is shown as fan 1.
constexpr std::uint16_t FanSpeed(int i) {
  return static_cast<std::uint16_t>(offsetof(Ventorq_Data_t, supply_fan_speed) + 2 * i);
}

// Settings, counters, states and drive values, shown after the alarms.
inline constexpr std::array<NumberField, 30> kSettingsAndStates{{
    {"送风温度设定", offsetof(Ventorq_Data_t, supply_temp_setpoint), Presentation::kTenths, {}},
    {"回风温度设定", offsetof(Ventorq_Data_t, return_temp_setpoint), Presentation::kTenths, {}},
    {"回风湿度设定", offsetof(Ventorq_Data_t, return_humidity_setpoint), Presentation::kTenths, {}},
    {"温度控制", offsetof(Ventorq_Data_t, control_air_setting), Presentation::kEnumeration,
     MakeEnumeration(kControlBasisTexts)},
    {"送风机运行时间", RunTime(0), Presentation::kAsIs, {}},
    {"加湿器运行时间", RunTime(1), Presentation::kAsIs, {}},
    {"1#电加热运行时间", RunTime(2), Presentation::kAsIs, {}},
    {"压缩机运行时间", RunTime(3), Presentation::kAsIs, {}},
    {"水泵运行时间", RunTime(4), Presentation::kAsIs, {}},
    {"外风机运行时间", RunTime(5), Presentation::kAsIs, {}},
    {"2#电加热运行时间", RunTime(6), Presentation::kAsIs, {}},
    {"氟泵运行时间", RunTime(7), Presentation::kAsIs, {}},
    {"机组状态", offsetof(Ventorq_Data_t, unit_state), Presentation::kEnumeration,
     MakeEnumeration(kUnitStateTexts)},
    {"当前状态", offsetof(Ventorq_Data_t, operating_mode), Presentation::kEnumeration,
     MakeEnumeration(kOperatingModeTexts)},
    {"压缩机逻辑状态", offsetof(Ventorq_Data_t, compressor_state), Presentation::kEnumeration,
     MakeEnumeration(kCompressorStateTexts)},
    {"当前控制温度", offsetof(Ventorq_Data_t, control_air_current), Presentation::kEnumeration,
     MakeEnumeration(kControlBasisTexts)},
    {"送风机控制转速", offsetof(Ventorq_Data_t, supply_fan_speed_set), Presentation::kAsIs, {}},
    {"送风机实际转速1", FanSpeed(0), Presentation::kAsIs, {}},
    {"送风机实际转速2", FanSpeed(1), Presentation::kAsIs, {}},
    {"送风机实际转速3", FanSpeed(2), Presentation::kAsIs, {}},
    {"送风机实际转速4", FanSpeed(3), Presentation::kAsIs, {}},
    {"送风机实际转速5", FanSpeed(4), Presentation::kAsIs, {}},
    {"送风机实际转速6", FanSpeed(5), Presentation::kAsIs, {}},
    {"送风机实际转速7", FanSpeed(6), Presentation::kAsIs, {}},
    {"送风机实际转速8", FanSpeed(7), Presentation::kAsIs, {}},
    {"外风机输出", offsetof(Ventorq_Data_t, outdoor_fan_output), Presentation::kAsIs, {}},
    {"加湿需求输出", offsetof(Ventorq_Data_t, humidify_demand), Presentation::kAsIs, {}},
    {"加湿电流", offsetof(Ventorq_Data_t, humidifier_current), Presentation::kAsIs, {}},
    {"压机母线电压", offsetof(Ventorq_Data_t, compressor_bus_voltage), Presentation::kAsIs, {}},
    {"压机输出电流", offsetof(Ventorq_Data_t, compressor_output_current), Presentation::kAsIs, {}},
    // "更新时间" follows these, written from update_time.
}};

// A std::array longer than its initialiser pads with null keys; catch that
// here rather than in the snapshot build.
template <std::size_t N>
constexpr bool EveryKeySet(const std::array<NumberField, N>& fields) {
  for (const NumberField& field : fields) {
    if (field.key == nullptr) return false;
  }
  return true;
}
// Covers a size raised without a new row. The opposite slip, a row added without raising the size,
// already fails to compile as an excess initialiser.
static_assert(EveryKeySet(kMeasurements) && EveryKeySet(kSettingsAndStates));

}  // namespace ventorq
