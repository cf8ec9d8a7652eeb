// The unit's data record: 281 bytes, packed, little-endian, type code 5156.
// The host distributes and stores these bytes as they are, so the layout is
// a binary format. Register fields hold the raw words the unit answered;
// coil fields one byte per coil.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/ttime.h"

inline constexpr int kVentorqTypeCode = 5156;

#pragma pack(push, 1)
struct Ventorq_Data_t {
  std::uint32_t device_id;                  // the device's data id
  std::uint8_t output_state[12];            // coils 256..267
  std::uint16_t discharge_temp;             // register 700, tenths
  std::uint16_t suction_temp;               // register 701, tenths
  std::uint16_t supply_air_temp;            // register 703, tenths
  std::uint16_t return_air_temp;            // register 707, tenths
  std::uint16_t return_air_humidity;        // register 708, tenths
  std::uint16_t high_pressure;              // register 709, tenths
  std::uint16_t low_pressure;               // register 710, tenths
  std::uint16_t supply_voltage;             // register 713
  std::uint16_t pump_outlet_pressure;       // register 810, tenths
  std::uint16_t pump_inlet_pressure;        // register 811, tenths
  std::uint16_t outdoor_temp;               // register 812, tenths
  std::uint8_t alarm_bits[176];             // coils 0..175
  std::uint16_t supply_temp_setpoint;       // register 0, tenths
  std::uint16_t return_temp_setpoint;       // register 11, tenths
  std::uint16_t return_humidity_setpoint;   // register 1, tenths
  std::uint16_t control_air_setting;        // register 13: 0 supply air, 1 return air
  std::uint16_t run_time[8];                // registers 720..727
  std::uint16_t unit_state;                 // register 276
  std::uint16_t operating_mode;             // register 275
  std::uint16_t compressor_state;           // register 274
  std::uint16_t control_air_current;        // register 628
  std::uint16_t supply_fan_speed_set;       // register 604
  std::uint16_t supply_fan_speed[8];        // registers 400..407
  std::uint16_t outdoor_fan_output;         // register 730
  std::uint16_t humidify_demand;            // register 624
  std::uint16_t humidifier_current;         // register 712
  std::uint16_t compressor_bus_voltage;     // register 750
  std::uint16_t compressor_output_current;  // register 752
  TTime update_time;                        // end of the round, local time
};
#pragma pack(pop)

static_assert(sizeof(Ventorq_Data_t) == 281, "the record is 281 bytes on the wire");
static_assert(offsetof(Ventorq_Data_t, output_state) == 4);
static_assert(offsetof(Ventorq_Data_t, discharge_temp) == 16);
static_assert(offsetof(Ventorq_Data_t, pump_outlet_pressure) == 32);
static_assert(offsetof(Ventorq_Data_t, alarm_bits) == 38);
static_assert(offsetof(Ventorq_Data_t, supply_temp_setpoint) == 214);
static_assert(offsetof(Ventorq_Data_t, run_time) == 222);
static_assert(offsetof(Ventorq_Data_t, unit_state) == 238);
static_assert(offsetof(Ventorq_Data_t, supply_fan_speed) == 248);
static_assert(offsetof(Ventorq_Data_t, compressor_output_current) == 272);
static_assert(offsetof(Ventorq_Data_t, update_time) == 274);
