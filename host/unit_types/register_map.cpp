/*
 * Turns a unit's record bytes into the register image that a read is answered from. The lookup
 * picks a map by record type; filling then walks that map's tables, alarms first because their
 * count feeds an input register, then inputs and holdings.
 */
#include "host/unit_types/register_map.h"

#include <cstring>

#include "host/unit_types/ventorq_register_map.h"
#include "src/device/ventorq_data.h"

namespace smd {

namespace {

std::uint16_t Word(const unsigned char* record, std::uint16_t offset) {
  std::uint16_t value;
  // memcpy allows a field at any alignment; the bytes are taken in the host's own order.
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

ServedPower PowerOf(const std::optional<RunState>& run_state) {
  if (!run_state) return ServedPower::kUnknown;
  switch (run_state->power()) {
    case Power::kOn:
      return ServedPower::kOn;
    case Power::kOff:
      return ServedPower::kOff;
    case Power::kUnknown:
      break;
  }
  return ServedPower::kUnknown;
}

}  // namespace

const RegisterMap* FindRegisterMap(int record_type) {
  return record_type == kVentorqTypeCode ? &VentorqRegisterMap() : nullptr;
}

void FillRegisterImage(const RegisterMap& map, const unsigned char* record, std::size_t size,
                       const std::optional<RunState>& run_state, RegisterImage& image) {
  // On a mismatch the rest of `image` keeps its earlier content, so `filled` has to be checked
  // first.
  image.filled = record != nullptr && size == map.record_size;
  if (!image.filled) return;
  std::uint16_t active = 0;
  for (std::size_t i = 0; i < map.alarm_count; ++i) {
    const bool on = record[map.alarm_block + map.alarms[i].bit] != 0;
    image.alarms[i] = on;
    active = static_cast<std::uint16_t>(active + on);
  }
  const ServedPower power = PowerOf(run_state);
  // An unknown power state reads as false here; only the power register tells it apart from off.
  image.power_on = power == ServedPower::kOn;
  for (std::size_t i = 0; i < map.input_count; ++i) {
    const InputRegister& input = map.inputs[i];
    // Inputs are stored by address, while alarms and holdings are stored by their position in the
    // table.
    std::uint16_t& word = image.inputs[input.address];
    switch (input.source) {
      case InputSource::kCommunication:
      case InputSource::kRoundAge:
        break;  // the reader's, at the time of the read
      case InputSource::kAlarmCount:
        word = active;
        break;
      case InputSource::kPower:
        word = static_cast<std::uint16_t>(power);
        break;
      case InputSource::kRunning:
        word = run_state && run_state->running();
        break;
      case InputSource::kTenths:
      case InputSource::kWord:
        word = Word(record, input.offset);
        break;
      // 23 becomes 230; -5, held as 65531, becomes 65486, which is -50 when read as signed.
      case InputSource::kWholeAsTenths:
        // Wraps as a signed 16-bit word would: a reading beyond 3276.7 does
        // not fit the map's scale and is not one any unit of this type has.
        word = static_cast<std::uint16_t>(Word(record, input.offset) * 10u);
        break;
    }
  }
  for (std::size_t i = 0; i < map.holding_count; ++i) {
    image.holdings[i] = Word(record, map.holdings[i].offset);
  }
}

}  // namespace smd
