// What the simulated unit looks like: the values of a healthy unit in its
// running and stopped states, the readings that settle toward a target over
// time, and which outputs drive which run-time counters. Values are raw
// register words as the unit serves them (tenths where the map says ÷ 10).
#pragma once

#include <array>
#include <cstdint>

namespace sim {

// The run switch. The panel commands write coil 176, the signal-id commands
// coil 276; both are the same switch, so writing either one moves it and
// both read back its position afterwards.
inline constexpr int kSwitchCoil = 176;
inline constexpr int kSignalSwitchCoil = 276;

inline constexpr int kFirstAlarmCoil = 0;
inline constexpr int kAlarmCoilCount = 176;
inline constexpr int kFirstOutputCoil = 256;
inline constexpr int kOutputCoilCount = 12;
// Raised whenever any alarm coil is active, whatever the run state.
inline constexpr int kFaultOutputCoil = 267;

inline constexpr std::uint16_t kAmbientTemperature = 280;  // 28.0 °C in a warm room
inline constexpr std::uint16_t kAmbientHumidity = 550;     // 55.0 %

// Running: the unit pulls a reading to its target within a few minutes.
// Stopped: the room takes it back to ambient, more slowly.
inline constexpr double kRunningTimeConstantSeconds = 120;
inline constexpr double kStoppedTimeConstantSeconds = 600;
inline constexpr double kSecondsPerCounterStep = 3600;  // the unit counts whole hours

struct FixedRegister {
  std::uint16_t address;
  std::uint16_t value;
};

// Values that do not depend on the run state. Set points and the readings
// that settle start at their running targets, so a new unit is at rest.
inline constexpr std::array<FixedRegister, 22> kInitialRegisters{{
    {0, 180},      // supply air set point 18.0 °C
    {1, 500},      // return humidity set point 50.0 %
    {11, 240},     // return air set point 24.0 °C
    {13, 1},       // controlled on return air
    {628, 1},      // and controlling on return air now
    {624, 0},      // no humidification demand
    {700, 780},    // discharge 78.0 °C
    {701, 105},    // suction 10.5 °C
    {703, 180},    // supply air
    {707, 240},    // return air
    {708, 500},    // return humidity
    {712, 0},      // humidifier current
    {713, 380},    // three-phase mains
    {750, 540},    // compressor inverter DC bus
    {810, 0},      // pump outlet: the refrigerant pump is idle
    {811, 0},      // pump inlet
    {812, 300},    // outdoor 30.0 °C
    {720, 18250},  // run-time hours: supply fan
    {721, 2310},   //   humidifier
    {722, 415},    //   electric heater 1
    {723, 16480},  //   compressor
    {725, 17020},  //   outdoor fan
}};

// Registers set when the unit starts or stops.
struct StateRegister {
  std::uint16_t address;
  std::uint16_t running;
  std::uint16_t stopped;
};

inline constexpr std::array<StateRegister, 10> kStateRegisters{{
    {274, 1, 0},      // compressor state: normal control / off
    {275, 1, 0},      // operating mode: cooling / standby
    {276, 1, 0},      // unit state: running / stopped
    {604, 80, 0},     // supply fan commanded speed
    {400, 1450, 0},   // supply fan 1 speed; fans 3..8 are not fitted
    {401, 1450, 0},   // supply fan 2 speed
    {730, 65, 0},     // outdoor fan output
    {752, 12, 0},     // compressor output current
    {709, 185, 105},  // high pressure 18.5 bar; equalised when stopped
    {710, 62, 105},   // low pressure 6.2 bar
}};

struct StateCoil {
  std::uint16_t address;
  bool running;
  bool stopped;
};

inline constexpr std::array<StateCoil, 4> kStateCoils{{
    {256, true, false},  // supply fan
    {257, true, false},  // outdoor fan
    {260, true, false},  // compressor suction solenoid valve
    {266, false, true},  // compressor heater belt keeps the oil warm while stopped
}};

// A reading that settles toward a target: a set point register while the
// unit runs (or a fixed value when `target_register` is negative), and a
// fixed value while it is stopped.
struct SettlingRegister {
  std::uint16_t address;
  int target_register;
  std::uint16_t running_target;
  std::uint16_t stopped_target;
};

inline constexpr std::array<SettlingRegister, 5> kSettlingRegisters{{
    {700, -1, 780, kAmbientTemperature},
    {701, -1, 105, kAmbientTemperature},
    {703, 0, 0, kAmbientTemperature},
    {707, 11, 0, kAmbientTemperature},
    {708, 1, 0, kAmbientHumidity},
}};

// A run-time counter grows while the unit runs and its output is on. The
// refrigerant pump (727) has no output coil of its own and never runs here.
struct RunCounter {
  std::uint16_t address;
  std::uint16_t output_coil;
};

inline constexpr std::array<RunCounter, 7> kRunCounters{{
    {720, 256},  // supply fan
    {721, 263},  // humidifier
    {722, 261},  // electric heater 1
    {723, 260},  // compressor, by its suction valve
    {724, 258},  // water pump
    {725, 257},  // outdoor fan
    {726, 262},  // electric heater 2
}};

}  // namespace sim
