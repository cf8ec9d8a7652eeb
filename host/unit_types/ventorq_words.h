// The ventorq unit's own texts in English, as an engineer of precision air
// conditioners reads them: every member of its snapshot, every text those
// members show, and every alarm point with the group of the unit it comes
// from. Each table follows one of the plug-in's tables entry by entry (the
// checks at the end hold them to it), so a point the plug-in adds or
// renames stops the build rather than showing unexplained.
#pragma once

#include <array>
#include <cstddef>

#include "src/device/alarm_table.h"
#include "src/device/snapshot_tables.h"

namespace smd::ventorq_words {

// The unit's text and what it says in English.
struct Words {
  // Must match the plug-in's text byte for byte, digits and # signs included, since the checks
  // below compare this member and nothing else.
  const char* own;
  // Not covered by the checks: a label put beside the wrong text still builds, so read the pair
  // together when editing.
  const char* label;
};

// What part of the unit an alarm comes from: what an operator sends
// someone to look at.
enum class AlarmGroup {
  // Values count from 0 and index kAlarmGroupNames, so a new group needs its name at the same
  // position there. A high discharge temperature belongs here, while a failed discharge
  // temperature sensor is kSensor.
  kCompressor,     // the compressor and its drive
  // High and low pressure alarms and their lockouts are here; a failed pressure sensor is kSensor
  // instead.
  kRefrigerant,    // the refrigerant circuit: pressures, superheat, charge
  kFan,            // supply and outdoor fans and their drives
  // Includes the faults a pump drive finds in itself, even that of its own temperature sensor. A
  // drive that does not answer is kCommunication.
  kPump,           // the water and refrigerant pumps and their drives
  kHeater,         // the electric heaters
  // The humidifier's drain alarms stay here; the condensate drain fault is kWater.
  kHumidifier,     // the humidifier, its fill and its drain
  // Sensors measuring air, refrigerant or pump pressure. The temperature sensor inside a
  // compressor, fan or pump drive is grouped with that drive, because that is the part to look at.
  kSensor,         // a temperature, humidity or pressure sensor
  kFilter,         // the air filter
  kPower,          // the unit's mains supply
  kWater,          // water where it should not be: leak, condensate, drain
  kSmoke,          // the smoke detector
  kAir,            // supply or return air out of its temperature or humidity limits
  // Takes precedence over the part concerned: an outdoor fan or a compressor drive that stops
  // answering is listed here, not under kFan or kCompressor.
  kCommunication,  // a part of the unit, or a unit of its team, not answering
  // Has to stay last, because the count check on the names is built on its value. The remote
  // shutdown is the one alarm that uses it.
  kOther,
};

// Position is the link to AlarmGroup: kCompressor is 0 and gives "compressor", kSmoke is 10 and
// gives "smoke". Reordering either list alone would move alarms to another group's name.
inline constexpr const char* kAlarmGroupNames[] = {
    "compressor", "refrigerant", "fan",   "pump",  "heater", "humidifier",    "sensor",
    "filter",     "power",       "water", "smoke", "air",    "communication", "other",
};
// kOther is 13, so 14 names are required. This compares the count; the order of the names has to
// be kept by hand.
static_assert(std::size(kAlarmGroupNames) == static_cast<std::size_t>(AlarmGroup::kOther) + 1,
              "a name for every alarm group");

// Like Words with a group added. FollowsTable accepts either type, since it reads nothing but
// `own`.
struct AlarmWords {
  const char* own;  // the alarm point's name
  const char* label;
  // Give it in every entry: left out, it would be zero-initialised, which is kCompressor.
  AlarmGroup group;
};

// output_state[i], switched outputs of the controller.
inline constexpr Words kOutputStates[] = {
    {"送风机", "Supply fan"},
    {"外风机", "Outdoor fan"},
    {"水泵", "Water pump"},
    {"液管旁通电磁阀", "Liquid line bypass solenoid valve"},
    {"压机吸气电磁阀", "Compressor suction solenoid valve"},
    {"1#电加热", "Electric heater 1"},
    {"2#电加热", "Electric heater 2"},
    {"加湿器", "Humidifier"},
    {"加湿进水阀", "Humidifier fill valve"},
    {"加湿排水阀", "Humidifier drain valve"},
    {"压机加热带", "Compressor crankcase heater"},
    {"故障报警", "Common alarm output"},
};

// Two entries stand on a row, and the table order runs left to right, then down. Keep that in mind
// when inserting one, because the check compares position by position.
inline constexpr Words kMeasurements[] = {
    {"排气温度", "Discharge temperature"},  {"吸气温度", "Suction temperature"},
    {"送风温度", "Supply air temperature"}, {"回风温度", "Return air temperature"},
    {"回风湿度", "Return air humidity"},    {"高压压力", "High side pressure"},
    {"低压压力", "Low side pressure"},      {"电源电压", "Mains voltage"},
    {"泵出口压力", "Pump outlet pressure"}, {"泵进口压力", "Pump inlet pressure"},
    {"室外温度", "Outdoor temperature"},
};

// Two labels here are nearly alike: 温度控制 is "Temperature controlled on" and 当前控制温度 is "Temperature
// controlled on now". Go by the unit's text, not the label, when moving or changing an entry.
inline constexpr Words kSettingsAndStates[] = {
    {"送风温度设定", "Supply air temperature set point"},
    {"回风温度设定", "Return air temperature set point"},
    {"回风湿度设定", "Return air humidity set point"},
    {"温度控制", "Temperature controlled on"},
    {"送风机运行时间", "Supply fan run hours"},
    {"加湿器运行时间", "Humidifier run hours"},
    {"1#电加热运行时间", "Electric heater 1 run hours"},
    {"压缩机运行时间", "Compressor run hours"},
    {"水泵运行时间", "Water pump run hours"},
    {"外风机运行时间", "Outdoor fan run hours"},
    {"2#电加热运行时间", "Electric heater 2 run hours"},
    {"氟泵运行时间", "Refrigerant pump run hours"},
    {"机组状态", "Unit state"},
    {"当前状态", "Operating mode"},
    {"压缩机逻辑状态", "Compressor control state"},
    {"当前控制温度", "Temperature controlled on now"},
    {"送风机控制转速", "Supply fan speed demand"},
    {"送风机实际转速1", "Supply fan 1 speed"},
    {"送风机实际转速2", "Supply fan 2 speed"},
    {"送风机实际转速3", "Supply fan 3 speed"},
    {"送风机实际转速4", "Supply fan 4 speed"},
    {"送风机实际转速5", "Supply fan 5 speed"},
    {"送风机实际转速6", "Supply fan 6 speed"},
    {"送风机实际转速7", "Supply fan 7 speed"},
    {"送风机实际转速8", "Supply fan 8 speed"},
    {"外风机输出", "Outdoor fan output"},
    {"加湿需求输出", "Humidification demand"},
    {"加湿电流", "Humidifier current"},
    {"压机母线电压", "Compressor drive DC bus voltage"},
    {"压机输出电流", "Compressor drive output current"},
};

// Takes its text from the plug-in's own constant, so the two cannot differ and no check below is
// needed. The same holds for kSwitchTexts.
inline constexpr Words kUpdateTime{ventorq::kUpdateTime, "Updated at"};

// What the snapshot's members show besides numbers: on and off, alarm and
// normal, and each enumeration's texts. The unit state's and operating
// mode's texts are the run state's (ventorq_console.cpp).
inline constexpr Words kSwitchTexts[] = {
    {ventorq::kOn, "on"},       {ventorq::kOff, "off"},       {ventorq::kInvalid, "invalid"},
    {ventorq::kAlarm, "alarm"}, {ventorq::kNormal, "normal"},
};

// Spelled out here rather than taken from constants, so the order and wording are held to the
// plug-in's table by an assertion below.
inline constexpr Words kControlBasisTexts[] = {
    {"送风", "supply air"},
    {"回风", "return air"},
};

// The compressor's control state: what limits or drives its speed now.
inline constexpr Words kCompressorStateTexts[] = {
    {"关机", "off"},
    {"正常控制", "normal control"},
    {"手动", "manual"},
    {"压差升频", "speeding up to build pressure difference"},
    {"回油", "oil return"},
    {"高压", "high pressure"},
    {"高排温", "high discharge temperature"},
    {"低吸气", "low suction pressure"},
    {"高吸气", "high suction pressure"},
    {"防凝露", "against condensation"},
    {"除湿", "dehumidifying"},
    {"强制制冷", "forced cooling"},
    {"排温限频", "speed limited by discharge temperature"},
    {"启动过程", "starting"},
    {"关机过程", "stopping"},
    {"高电流限频", "speed limited by high current"},
    {"高压限频", "speed limited by high pressure"},
    {"高压限频", "speed limited by high pressure"},
};

using G = AlarmGroup;
// "维护故障" is the unit's run-hours reminder that a part is due for
// service, not a failure of it.
inline constexpr AlarmWords kAlarms[] = {
    {"排气温度探头失效", "Discharge temperature sensor failed", G::kSensor},
    {"吸气温度探头失效", "Suction temperature sensor failed", G::kSensor},
    {"回风温度探头故障", "Return air temperature sensor fault", G::kSensor},
    {"回风湿度探头故障", "Return air humidity sensor fault", G::kSensor},
    {"高压压力探头失效", "High pressure sensor failed", G::kSensor},
    {"低压压力探头失效", "Low pressure sensor failed", G::kSensor},
    {"排气高温报警", "High discharge temperature", G::kCompressor},
    {"排气高温锁定", "High discharge temperature lockout", G::kCompressor},
    {"外风机维护故障", "Outdoor fan service due", G::kFan},
    {"漏水告警", "Water leak", G::kWater},
    {"烟感告警", "Smoke detected", G::kSmoke},
    {"远程关机", "Remote shutdown", G::kOther},
    {"滤网压差报警", "Filter differential pressure high (filter clogged)", G::kFilter},
    {"电加热保护", "Electric heater protection tripped", G::kHeater},
    {"2#电加热维护故障", "Electric heater 2 service due", G::kHeater},
    {"送风机3故障", "Supply fan 3 fault", G::kFan},
    {"高压锁定故障", "High pressure lockout", G::kRefrigerant},
    {"低压锁定故障", "Low pressure lockout", G::kRefrigerant},
    {"高压报警", "High pressure", G::kRefrigerant},
    {"低压报警", "Low pressure", G::kRefrigerant},
    {"高液位告警", "High condensate water level", G::kWater},
    {"送风机1故障", "Supply fan 1 fault", G::kFan},
    {"低压压力传感器锁定", "Low pressure sensor lockout", G::kSensor},
    {"低过热度报警", "Low suction superheat", G::kRefrigerant},
    {"加湿排水告警", "Humidifier drain alarm", G::kHumidifier},
    {"送风低温告警", "Supply air temperature low", G::kAir},
    {"送风高温告警", "Supply air temperature high", G::kAir},
    {"回风高湿告警", "Return air humidity high", G::kAir},
    {"回风低湿告警", "Return air humidity low", G::kAir},
    {"回风低温告警", "Return air temperature low", G::kAir},
    {"回风高温告警", "Return air temperature high", G::kAir},
    {"送风机维护故障", "Supply fan service due", G::kFan},
    {"加湿器维护故障", "Humidifier service due", G::kHumidifier},
    {"1#电加热维护故障", "Electric heater 1 service due", G::kHeater},
    {"压缩机维护故障", "Compressor service due", G::kCompressor},
    {"水泵维护故障", "Water pump service due", G::kPump},
    {"电源丢失告警", "Mains power lost", G::kPower},
    {"电源过压告警", "Mains overvoltage", G::kPower},
    {"电源欠压告警", "Mains undervoltage", G::kPower},
    {"电源频率偏离", "Mains frequency out of range", G::kPower},
    {"电源缺错相", "Mains phase loss or wrong phase sequence", G::kPower},
    {"压机电流异常告警", "Compressor current abnormal", G::kCompressor},
    {"冷媒泄露或灌注量不足报警", "Refrigerant leak or undercharge", G::kRefrigerant},
    {"KD7034通讯故障", "KD7034 module communication fault", G::kCommunication},
    {"送风机2通讯故障", "Supply fan 2 communication fault", G::kCommunication},
    {"送风机3通讯故障", "Supply fan 3 communication fault", G::kCommunication},
    {"外风机通讯故障", "Outdoor fan communication fault", G::kCommunication},
    {"回风温湿度通讯故障", "Return air temperature and humidity sensor communication fault",
     G::kCommunication},
    {"送风温湿度通讯故障", "Supply air temperature and humidity sensor communication fault",
     G::kCommunication},
    {"送风机2故障", "Supply fan 2 fault", G::kFan},
    {"送风机风速故障", "Supply fan speed fault", G::kFan},
    {"排水故障告警", "Condensate drain fault", G::kWater},
    {"加湿器高电流报警", "Humidifier high current", G::kHumidifier},
    {"从机离线", "Standby unit of the team offline", G::kCommunication},
    {"主机离线", "Lead unit of the team offline", G::kCommunication},
    {"加湿器断水告警", "Humidifier water supply lost", G::kHumidifier},
    {"加湿排水故障告警", "Humidifier drain fault", G::kHumidifier},
    {"压缩机严重故障", "Compressor severe fault", G::kCompressor},
    {"外风机严重故障", "Outdoor fan severe fault", G::kFan},
    {"压缩机驱动通讯故障", "Compressor drive communication fault", G::kCommunication},
    {"送风湿度探头故障", "Supply air humidity sensor fault", G::kSensor},
    {"1#送风机风速", "Supply fan 1 speed fault", G::kFan},
    {"2#送风机风速", "Supply fan 2 speed fault", G::kFan},
    {"3#送风机风速", "Supply fan 3 speed fault", G::kFan},
    {"4#送风机风速", "Supply fan 4 speed fault", G::kFan},
    {"5#送风机风速", "Supply fan 5 speed fault", G::kFan},
    {"6#送风机风速", "Supply fan 6 speed fault", G::kFan},
    {"7#送风机风速", "Supply fan 7 speed fault", G::kFan},
    {"8#送风机风速", "Supply fan 8 speed fault", G::kFan},
    {"压机电流异常锁定", "Compressor current abnormal lockout", G::kCompressor},
    {"压缩机启动失败", "Compressor failed to start", G::kCompressor},
    {"泵低扬程告警", "Pump head low", G::kPump},
    {"泵低扬程告警锁定", "Pump head low lockout", G::kPump},
    {"泵高扬程告警", "Pump head high", G::kPump},
    {"泵高扬程告警锁定", "Pump head high lockout", G::kPump},
    {"氟泵过载", "Refrigerant pump overload", G::kPump},
    {"泵出口压力探头失效", "Pump outlet pressure sensor failed", G::kSensor},
    {"室外环境温度探头故障", "Outdoor temperature sensor fault", G::kSensor},
    {"泵驱动相电流过流报警", "Pump drive phase overcurrent", G::kPump},
    {"泵驱动器短路故障", "Pump drive short circuit", G::kPump},
    {"泵驱动温度传感器故障", "Pump drive temperature sensor fault", G::kPump},
    {"泵驱动过热保护", "Pump drive overheat protection", G::kPump},
    {"泵驱动直流母线过压", "Pump drive DC bus overvoltage", G::kPump},
    {"泵驱动直流母线欠压", "Pump drive DC bus undervoltage", G::kPump},
    {"泵驱动缺相报警", "Pump drive phase loss", G::kPump},
    {"氟泵驱动通讯故障", "Refrigerant pump drive communication fault", G::kCommunication},
    {"风机相电流过流报警", "Fan drive phase overcurrent", G::kFan},
    {"风机驱动器短路故障", "Fan drive short circuit", G::kFan},
    {"风机驱动温度传感器故障", "Fan drive temperature sensor fault", G::kFan},
    {"风机驱动过热保护", "Fan drive overheat protection", G::kFan},
    {"风机驱动直流母线过压", "Fan drive DC bus overvoltage", G::kFan},
    {"风机驱动直流母线欠压", "Fan drive DC bus undervoltage", G::kFan},
    {"泵进口压力失效", "Pump inlet pressure sensor failed", G::kSensor},
    {"外风机驱动通讯离线", "Outdoor fan drive offline", G::kCommunication},
    {"风机驱动缺相报警", "Fan drive phase loss", G::kFan},
    {"压机瞬时过流报警", "Compressor instantaneous overcurrent", G::kCompressor},
    {"压机短路故障", "Compressor short circuit", G::kCompressor},
    {"压机温度传感器故障", "Compressor drive temperature sensor fault", G::kCompressor},
    {"压机IPM故障", "Compressor drive power module (IPM) fault", G::kCompressor},
    {"压机过热保护", "Compressor overheat protection", G::kCompressor},
    {"压机PFC故障", "Compressor drive power factor correction (PFC) fault", G::kCompressor},
    {"压机直流母线过压", "Compressor drive DC bus overvoltage", G::kCompressor},
    {"压机直流母线欠压", "Compressor drive DC bus undervoltage", G::kCompressor},
    {"压机交流欠压报警", "Compressor drive AC input undervoltage", G::kCompressor},
    {"压机母线输入过流", "Compressor drive input overcurrent", G::kCompressor},
    {"压机模拟量采样故障", "Compressor drive analogue sampling fault", G::kCompressor},
    {"压机电机参数错误", "Compressor motor parameter error", G::kCompressor},
    {"压机交流输入过压", "Compressor drive AC input overvoltage", G::kCompressor},
    {"压机相线过流报警", "Compressor phase overcurrent", G::kCompressor},
    {"压机转子动作异常", "Compressor rotor position fault", G::kCompressor},
};

// Compares contents, because == on two const char* would compare addresses. Both strings must be
// non-null and end in '\0'; the bytes are compared as they are, so both sides need the same
// encoding.
constexpr bool SameText(const char* a, const char* b) {
  // Testing `a` for its end is enough: if `b` ends first, its '\0' differs from the current byte
  // of `a` and the loop stops as well.
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // True only when both strings ended together. 泵低扬程告警 against 泵低扬程告警锁定 stops with '\0' on one
  // side and the first byte of 锁 on the other, so the alarm and its lockout stay distinct.
  return *a == *b;
}

// `words[i].own` is `texts[i]` for every i, and there are as many.
template <typename Entry, std::size_t N, typename Texts, typename TextOf>
constexpr bool FollowsTable(const Entry (&words)[N], const Texts& texts, std::size_t count,
                            TextOf text_of) {
  // Comes before the loop so that texts[i] is never read past its end. If the plug-in's
  // measurements grew from 11 to 12, this returns false without comparing any text.
  if (N != count) return false;
  for (std::size_t i = 0; i < N; ++i) {
    // Compares by position, so two entries swapped on one side fail even though both tables hold
    // the same texts.
    if (!SameText(words[i].own, text_of(texts[i]))) return false;
  }
  return true;
}

// For tables whose entries are plain strings. Together with the two functions below it lets one
// FollowsTable serve tables of different entry types.
constexpr const char* Itself(const char* text) { return text; }
// Takes the key alone, so a field that moves in the record or changes its presentation does not
// disturb the words.
constexpr const char* KeyOf(const ventorq::NumberField& field) { return field.key; }
// Takes the name alone; a changed coil number leaves this check unaffected.
constexpr const char* NameOf(const ventorq::AlarmPoint& point) { return point.name; }

// The position is the index into output_state, so a swap would label one output as another. All 12
// entries must match.
static_assert(FollowsTable(kOutputStates, ventorq::kOutputStateKeys,
                           ventorq::kOutputStateKeys.size(), Itself),
              "a label for every output state, in the snapshot's order");
// The unqualified kMeasurements is the table of words above, the qualified one the plug-in's.
static_assert(FollowsTable(kMeasurements, ventorq::kMeasurements, ventorq::kMeasurements.size(),
                           KeyOf),
              "a label for every measurement, in the snapshot's order");
// Order matters here although the register map finds these same members by key: a member the
// plug-in moves within its table has to move here too.
static_assert(FollowsTable(kSettingsAndStates, ventorq::kSettingsAndStates,
                           ventorq::kSettingsAndStates.size(), KeyOf),
              "a label for every setting and state, in the snapshot's order");
// 高压限频 stands twice among the compressor states, at 16 and 17. That passes because each position
// is compared with its own counterpart, and as both have the same label, the text reads the same
// for either value. Dropping one as a duplicate would break the count.
static_assert(FollowsTable(kControlBasisTexts, ventorq::kControlBasisTexts,
                           std::size(ventorq::kControlBasisTexts), Itself) &&
                  FollowsTable(kCompressorStateTexts, ventorq::kCompressorStateTexts,
                               std::size(ventorq::kCompressorStateTexts), Itself),
              "words for every text an enumeration shows, in its order");
// The register map depends on this: it joins kAlarms[i] with the plug-in's alarm point i without
// comparing names again. Without it a point could be served with another alarm's label and group.
static_assert(FollowsTable(kAlarms, ventorq::kAlarmPoints, ventorq::kAlarmPoints.size(), NameOf),
              "a label and group for every alarm point, in report order");

// Alarm names must differ because a name alone has to lead to one label and group. Labels are not
// compared.
constexpr bool AlarmNamesUnique() {
  for (std::size_t i = 0; i < std::size(kAlarms); ++i) {
    // Starting at i + 1 avoids comparing an entry with itself, which would always match, and
    // checks each pair once: 5995 pairs for 110 alarms.
    for (std::size_t j = i + 1; j < std::size(kAlarms); ++j) {
      if (SameText(kAlarms[i].own, kAlarms[j].own)) return false;
    }
  }
  return true;
}
// As the names were just shown equal to the plug-in's, this proves the plug-in's alarm names
// unique as well.
static_assert(AlarmNamesUnique(), "an alarm's name finds its words");

}  // namespace smd::ventorq_words
