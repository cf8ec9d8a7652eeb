/*
 * Builds the ventorq unit's Modbus map at compile time and hands out one constant instance of it.
 * Rows of kInputs and kHoldings name a snapshot member by key; FieldOf finds the key in the
 * plug-in's tables, and its offset in Ventorq_Data_t goes into the row. Alarm rows join the
 * plug-in's alarm points with their English words, index by index. The static assertions turn an
 * unknown key, a misplaced address or an oversized record into a build failure.
 */
#include "host/unit_types/ventorq_register_map.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <utility>

#include "host/unit_types/ventorq_words.h"
#include "src/device/alarm_table.h"
#include "src/device/snapshot_tables.h"
#include "src/device/unit_map.h"
#include "src/device/ventorq_data.h"

namespace smd {

namespace {

// Walks both strings until they differ or `a` ends, then compares the bytes it stopped on. "ab"
// against "abc" stops on '\0' and 'c', so a prefix does not match.
constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The plug-in's number field of a snapshot key, and whether it has one.
// The map names the plug-in's keys, so a field the plug-in moves or
// renames fails the build here rather than serving another word. Found by
// value, not by pointer: the sanitizers make pointer comparisons opaque to
// constant evaluation.
struct FoundField {
  bool found = false;
  ventorq::NumberField field{};
};

constexpr FoundField FieldOf(const char* key) {
  for (const ventorq::NumberField& field : ventorq::kMeasurements) {
    if (SameText(field.key, key)) return {true, field};
  }
  for (const ventorq::NumberField& field : ventorq::kSettingsAndStates) {
    if (SameText(field.key, key)) return {true, field};
  }
  return {};
}

// 0xFFFF marks a missing key. The checks below add 2u to it, which gives 65537 rather than
// wrapping to 1 in 16 bits, so the offset falls past the end of the record and the build stops.
constexpr std::uint16_t OffsetOf(const char* key) {
  const FoundField found = FieldOf(key);
  return found.found ? found.field.offset : 0xFFFF;
}

// A record word in tenths whatever the plug-in shows it in.
constexpr InputRegister Reading(std::uint16_t address, const char* key, const char* name,
                                const char* unit, const char* meaning) {
  // A presentation other than kTenths counts as whole units, so a member shown as 230 is marked
  // kWholeAsTenths, to be served as 2300. A missing key ends up there too, but its offset fails
  // the check.
  const FoundField found = FieldOf(key);
  const bool tenths = found.found && found.field.presentation == ventorq::Presentation::kTenths;
  return {address,
          name,
          unit,
          meaning,
          tenths ? InputSource::kTenths : InputSource::kWholeAsTenths,
          OffsetOf(key)};
}

constexpr InputRegister Enumerated(std::uint16_t address, const char* key, const char* name,
                                   const char* meaning) {
  return {address, name, "", meaning, InputSource::kWord, OffsetOf(key)};
}

// Addresses are fixed: a new member takes a free address, none moves.
// 0..15 the unit's state, 16..31 measurements, 32..47 set points.
constexpr InputRegister kInputs[] = {
    {kCommunicationRegister, "communication", "", "0 waiting for a first round, 1 ok, 2 lost",
     InputSource::kCommunication, 0},
    {kRoundAgeRegister, "round_age", "s", "seconds since the last completed round (65535: none)",
     InputSource::kRoundAge, 0},
    {2, "active_alarms", "", "alarm points active now", InputSource::kAlarmCount, 0},
    {3, "power", "", "0 off, 1 on, 2 unknown", InputSource::kPower, 0},
    {4, "running", "", "1 while on and working in some mode", InputSource::kRunning, 0},
    Enumerated(5, "机组状态", "unit_state",
               "0 stopped, 1 running, 2 stopping, 3 started by rotation, 4 preheating"),
    Enumerated(6, "当前状态", "operating_mode",
               "0 standby, 1 cooling, 2 heating, 3 humidifying, 4 dehumidifying, 5..10 combined "
               "modes"),
    Enumerated(7, "压缩机逻辑状态", "compressor_state", "the compressor's logic state, 0..17"),
    Reading(16, "排气温度", "discharge_temperature", "°C", "discharge temperature"),
    Reading(17, "吸气温度", "suction_temperature", "°C", "suction temperature"),
    Reading(18, "送风温度", "supply_temperature", "°C", "supply air temperature"),
    Reading(19, "回风温度", "return_temperature", "°C", "return air temperature"),
    Reading(20, "回风湿度", "return_humidity", "%RH", "return air humidity"),
    Reading(21, "高压压力", "high_pressure", "bar", "high pressure"),
    Reading(22, "低压压力", "low_pressure", "bar", "low pressure"),
    Reading(23, "电源电压", "supply_voltage", "V", "supply voltage"),
    Reading(24, "泵出口压力", "pump_outlet_pressure", "bar", "pump outlet pressure"),
    Reading(25, "泵进口压力", "pump_inlet_pressure", "bar", "pump inlet pressure"),
    Reading(26, "室外温度", "outdoor_temperature", "°C", "outdoor temperature"),
    Reading(32, "送风温度设定", "supply_temperature_set_point", "°C",
            "supply air temperature set point"),
    Reading(33, "回风温度设定", "return_temperature_set_point", "°C",
            "return air temperature set point"),
    Reading(34, "回风湿度设定", "return_humidity_set_point", "%RH",
            "return air humidity set point"),
};

// These share their record fields with input registers 33 and 34 but count in whole units: 24 °C
// is 24 here and 240 there. Each row also carries the plug-in's command code for its set point.
constexpr HoldingRegister kHoldings[] = {
    {0, "return_temperature_set_point", "°C", "return air temperature set point, whole degrees",
     ventorq::kCodeReturnTempSetPoint, OffsetOf("回风温度设定")},
    {1, "return_humidity_set_point", "%RH", "return air humidity set point, whole percent",
     ventorq::kCodeReturnHumiditySetPoint, OffsetOf("回风湿度设定")},
};

template <std::size_t... I>
constexpr std::array<AlarmInput, sizeof...(I)> AlarmInputs(std::index_sequence<I...>) {
  return {{{static_cast<std::uint16_t>(I), ventorq::kAlarmPoints[I].name,
            ventorq::kAlarmPoints[I].coil, ventorq_words::kAlarms[I].label,
            ventorq_words::kAlarmGroupNames[static_cast<std::size_t>(
                ventorq_words::kAlarms[I].group)]}...}};
}
constexpr auto kAlarms = AlarmInputs(
    std::make_index_sequence<std::tuple_size<decltype(ventorq::kAlarmPoints)>::value>());

// Keeps the last row's address plus one, not a maximum, so it relies on the rising order
// InputsAreSound demands. With 34 last the span is 35, gaps included.
constexpr std::uint16_t InputSpan() {
  std::uint16_t span = 0;
  for (const InputRegister& input : kInputs) span = static_cast<std::uint16_t>(input.address + 1);
  return span;
}

constexpr bool InputsAreSound() {
  int last = -1;
  for (const InputRegister& input : kInputs) {
    if (input.address <= last || input.address >= kMaxInputRegisters) return false;
    const bool from_record = input.source == InputSource::kTenths ||
                             input.source == InputSource::kWholeAsTenths ||
                             input.source == InputSource::kWord;
    // A record word takes two bytes: in a record of 300 bytes, 298 is the last offset accepted.
    // The host's own inputs carry offset 0 and skip this test.
    if (from_record && input.offset + 2u > sizeof(Ventorq_Data_t)) return false;
    last = input.address;
  }
  // The two constants serve as table positions here. Addresses rise strictly and the third row has
  // address 2, so the first two rows can only be 0 and 1.
  return kInputs[kCommunicationRegister].source == InputSource::kCommunication &&
         kInputs[kRoundAgeRegister].source == InputSource::kRoundAge;
}
static_assert(InputsAreSound(),
              "input registers rise, fit the image, name fields of the record, and start with the "
              "host's own");

constexpr bool HoldingsAreSound() {
  for (std::size_t i = 0; i < std::size(kHoldings); ++i) {
    if (kHoldings[i].address != i || kHoldings[i].offset + 2u > sizeof(Ventorq_Data_t)) {
      return false;
    }
  }
  return std::size(kHoldings) <= kMaxHoldingRegisters;
}
static_assert(HoldingsAreSound(),
              "holding registers are dense from 0 and name fields of the record");

constexpr bool AlarmsAreSound() {
  for (const AlarmInput& alarm : kAlarms) {
    if (alarm.bit >= sizeof(Ventorq_Data_t::alarm_bits)) return false;
  }
  return true;
}
// Pinning 110 means that an alarm point added to both the plug-in's table and the words still
// stops the build until this number changes too.
static_assert(kAlarms.size() == 110 && kAlarms.size() <= kMaxAlarmInputs && AlarmsAreSound(),
              "a discrete input for every alarm point, in report order, inside the alarm block");

static_assert(sizeof(Ventorq_Data_t) <= kMaxServedRecord, "the record fits the server's copy");

constexpr RegisterMap kMap{kInputs,
                           std::size(kInputs),
                           kHoldings,
                           std::size(kHoldings),
                           kAlarms.data(),
                           kAlarms.size(),
                           sizeof(Ventorq_Data_t),
                           offsetof(Ventorq_Data_t, alarm_bits),
                           InputSpan(),
                           ventorq::kCodeUnitOn,
                           ventorq::kCodeUnitOff,
                           ventorq::kResultSuccess};

}  // namespace

// The map is a compile-time constant with static storage, so the reference stays valid and needs
// no set-up first.
const RegisterMap& VentorqRegisterMap() { return kMap; }

}  // namespace smd
