// What a Modbus TCP client reads of a unit, served by the host from the
// unit's last completed round: the addresses are fixed per unit type and do
// not move when the type learns more members, so a SCADA's point list stays
// good. A unit type describes its map as constant tables (one per type);
// the generic code walks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/unit_types/run_state.h"

namespace smd {

// The largest map a unit type may have: a fixed image copied per read.
inline constexpr std::size_t kMaxInputRegisters = 64;
inline constexpr std::size_t kMaxHoldingRegisters = 8;
inline constexpr std::size_t kMaxAlarmInputs = 128;
// The longest record kept for the server: a copy per round, no allocation.
inline constexpr std::size_t kMaxServedRecord = 512;

// Input registers 0 and 1 are the host's own and answered whatever the
// unit's communication; every other address needs a unit that answers.
inline constexpr std::uint16_t kCommunicationRegister = 0;
inline constexpr std::uint16_t kRoundAgeRegister = 1;
inline constexpr std::uint16_t kHostRegisters = 2;
// The coil that switches the unit: 1 on, 0 off.
inline constexpr std::uint16_t kPowerCoil = 0;

// Values of the communication register.
enum class ServedCommunication : std::uint16_t { kWaiting = 0, kOk = 1, kLost = 2 };
// Values of the power register.
enum class ServedPower : std::uint16_t { kOff = 0, kOn = 1, kUnknown = 2 };

// Where an input register's value comes from.
enum class InputSource : std::uint8_t {
  kCommunication,  // host: ServedCommunication
  kRoundAge,       // host: seconds since the last completed round, at most 65535
  kAlarmCount,     // active alarm points of the record
  kPower,          // ServedPower, from the run state
  kRunning,        // 1 while on and working in some mode
  kTenths,         // a record word in tenths, signed
  kWholeAsTenths,  // a record word in whole units, served in tenths
  kWord,           // a record word as it is (an enumeration's index)
};

struct InputRegister {
  std::uint16_t address;
  const char* name;     // plain ASCII, for a SCADA's tag
  const char* unit;     // "°C", "%RH", "V"; "" for none
  const char* meaning;  // what a person reads beside it
  InputSource source;
  std::uint16_t offset;  // kTenths, kWholeAsTenths, kWord: the field in the record
};

// A set point a client writes, in tenths; the unit takes whole units, so
// a value must be a whole multiple of ten.
struct HoldingRegister {
  std::uint16_t address;
  const char* name;
  const char* unit;
  const char* meaning;
  int command_code;      // the set point's command, value in whole units
  std::uint16_t offset;  // its present value in the record, tenths
};

struct AlarmInput {
  std::uint16_t address;
  const char* name;   // the unit's own name of the point
  std::uint8_t bit;   // index into the record's alarm block
  const char* label;  // the name in English
  const char* group;  // the part of the unit it concerns: "compressor", "sensor" ...
};

struct RegisterMap {
  const InputRegister* inputs;
  std::size_t input_count;
  const HoldingRegister* holdings;
  std::size_t holding_count;
  const AlarmInput* alarms;
  std::size_t alarm_count;
  std::size_t record_size;
  std::uint16_t alarm_block;  // offset of the alarm bytes in the record
  std::uint16_t input_span;   // addresses 0..input_span-1 are served
  int switch_on_code;         // the power coil's commands
  int switch_off_code;
  int confirmed_result;  // a command's result when the unit's echo confirmed it
};

// A unit's last completed round as the server reads it: the record's
// bytes, copied by the unit's bus worker (a few hundred bytes: cheaper by
// far than filling the map every round), and its run state.
struct ServedRecord {
  int type = 0;
  std::size_t size = 0;  // 0: none yet
  std::array<unsigned char, kMaxServedRecord> bytes{};
  std::optional<RunState> run_state;
};

// One unit's map filled from a record: what a read is answered from.
struct RegisterImage {
  bool filled = false;  // a record of the map's type was read
  std::array<std::uint16_t, kMaxInputRegisters> inputs{};
  std::array<std::uint16_t, kMaxHoldingRegisters> holdings{};
  std::array<std::uint8_t, kMaxAlarmInputs> alarms{};
  bool power_on = false;
};

// The map of records of `record_type`; null when the host serves none.
const RegisterMap* FindRegisterMap(int record_type);

// Fills `image` from a record; `image.filled` false when the bytes are not
// a record of `map`. The host registers are left for the reader. Run by
// the server for each request, on its own thread.
void FillRegisterImage(const RegisterMap& map, const unsigned char* record, std::size_t size,
                       const std::optional<RunState>& run_state, RegisterImage& image);

}  // namespace smd
