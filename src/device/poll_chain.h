// The poll round: 23 requests, one at a time, each answer copied into the
// record before the next request goes out. Row i is the answer awaited at
// step 11 + i; the request for row i + 1 is sent after it, and RefreshStatus
// sends the request of row 0. The order is the unit's documented chain, not
// sorted by address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ventorq_data.h"

namespace ventorq {

enum class Table : std::uint8_t { kBits, kRegisters };

struct PollStep {
  Table table;
  std::uint16_t address;
  std::uint8_t count;    // bits or registers
  std::uint16_t offset;  // where the answer lands in the record
};

inline constexpr int kFirstPollStep = 11;

inline constexpr std::array<PollStep, 23> kPollChain{{
    {Table::kBits, 256, 12, offsetof(Ventorq_Data_t, output_state)},
    {Table::kRegisters, 700, 2, offsetof(Ventorq_Data_t, discharge_temp)},
    {Table::kRegisters, 703, 1, offsetof(Ventorq_Data_t, supply_air_temp)},
    {Table::kRegisters, 707, 4, offsetof(Ventorq_Data_t, return_air_temp)},
    {Table::kRegisters, 713, 1, offsetof(Ventorq_Data_t, supply_voltage)},
    {Table::kRegisters, 810, 3, offsetof(Ventorq_Data_t, pump_outlet_pressure)},
    {Table::kBits, 0, 176, offsetof(Ventorq_Data_t, alarm_bits)},
    {Table::kRegisters, 0, 1, offsetof(Ventorq_Data_t, supply_temp_setpoint)},
    {Table::kRegisters, 11, 1, offsetof(Ventorq_Data_t, return_temp_setpoint)},
    {Table::kRegisters, 1, 1, offsetof(Ventorq_Data_t, return_humidity_setpoint)},
    {Table::kRegisters, 13, 1, offsetof(Ventorq_Data_t, control_air_setting)},
    {Table::kRegisters, 720, 8, offsetof(Ventorq_Data_t, run_time)},
    {Table::kRegisters, 276, 1, offsetof(Ventorq_Data_t, unit_state)},
    {Table::kRegisters, 275, 1, offsetof(Ventorq_Data_t, operating_mode)},
    {Table::kRegisters, 274, 1, offsetof(Ventorq_Data_t, compressor_state)},
    {Table::kRegisters, 628, 1, offsetof(Ventorq_Data_t, control_air_current)},
    {Table::kRegisters, 604, 1, offsetof(Ventorq_Data_t, supply_fan_speed_set)},
    {Table::kRegisters, 400, 8, offsetof(Ventorq_Data_t, supply_fan_speed)},
    {Table::kRegisters, 730, 1, offsetof(Ventorq_Data_t, outdoor_fan_output)},
    {Table::kRegisters, 624, 1, offsetof(Ventorq_Data_t, humidify_demand)},
    {Table::kRegisters, 712, 1, offsetof(Ventorq_Data_t, humidifier_current)},
    {Table::kRegisters, 750, 1, offsetof(Ventorq_Data_t, compressor_bus_voltage)},
    {Table::kRegisters, 752, 1, offsetof(Ventorq_Data_t, compressor_output_current)},
}};

inline constexpr int kLastPollStep = kFirstPollStep + static_cast<int>(kPollChain.size()) - 1;

constexpr std::size_t AnswerBytes(const PollStep& step) {
  return step.table == Table::kBits ? step.count : step.count * 2u;
}

// The chain fills offsets 4..273 exactly: each answer lands right after the
// previous one, and the last ends where the time stamp begins.
constexpr bool ChainTilesRecord() {
  std::size_t next = offsetof(Ventorq_Data_t, output_state);
  for (const PollStep& step : kPollChain) {
    if (step.offset != next) return false;
    next += AnswerBytes(step);
  }
  return next == offsetof(Ventorq_Data_t, update_time);
}
static_assert(ChainTilesRecord(), "the poll chain must fill the record between id and stamp");
static_assert(kLastPollStep == 33);

}  // namespace ventorq
