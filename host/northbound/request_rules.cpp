#include "host/northbound/request_rules.h"

#include <algorithm>
#include <cstring>

#include "modbus/protocol.h"  // function codes, a coil's on and off

namespace smd::northbound {

namespace {

std::uint16_t Word(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

Decision Refuse(Exception exception) {
  Decision decision;
  decision.exception = exception;
  return decision;
}

bool HasValues(const std::optional<ServedUnit>& unit) {
  return unit->state == UnitState::kOk && unit->registers.filled;
}

// Function, address, quantity: the read requests are these 5 bytes.
Decision DecideRead(const std::uint8_t* pdu, std::size_t size,
                    const std::optional<ServedUnit>& unit) {
  if (size != 5) return Refuse(Exception::kIllegalValue);
  // Widened: address and quantity come from outside and may sum past 65535.
  const std::uint32_t end = std::uint32_t{Word(pdu + 1)} + Word(pdu + 3);
  const bool host_only = pdu[0] == kReadInputRegisters && end <= kHostRegisters;
  if (!host_only && !HasValues(unit)) return Refuse(Exception::kTargetNoResponse);
  Decision decision;
  decision.kind = Decision::Kind::kRead;
  return decision;
}

Decision Command(int code, std::optional<std::uint16_t> word, const char* source) {
  Decision decision;
  decision.kind = Decision::Kind::kWrite;
  decision.command.code = code;
  decision.command.source = std::string("modbus:") + source;
  if (word) {
    unsigned char bytes[sizeof *word];
    std::memcpy(bytes, &*word, sizeof bytes);  // this host's byte order, as every client path
    decision.command.payload.assign(bytes, bytes + sizeof bytes);
  }
  return decision;
}

Decision WriteCoil(const RegisterMap& map, std::uint16_t address, std::uint16_t value) {
  if (address != kPowerCoil) return Refuse(Exception::kIllegalAddress);
  if (value == kCoilOn) return Command(map.switch_on_code, std::nullopt, "power on");
  // Switching off stops cooling: every other path asks a person to
  // confirm it, which a Modbus write cannot carry. It is refused here.
  return Refuse(Exception::kIllegalValue);
}

// Tenths in, the unit's whole units out: a value between two whole units
// is one the unit cannot take.
Decision WriteRegister(const RegisterMap& map, std::uint16_t address, std::uint16_t value) {
  if (address >= map.holding_count) return Refuse(Exception::kIllegalAddress);
  const auto tenths = static_cast<std::int16_t>(value);
  if (tenths % 10 != 0 || tenths < 0) return Refuse(Exception::kIllegalValue);
  return Command(map.holdings[address].command_code, static_cast<std::uint16_t>(tenths / 10),
                 map.holdings[address].name);
}

// Write Multiple Coils / Registers of one item: function, address,
// quantity, byte count, then the values.
Decision DecideMultipleWrite(const RegisterMap& map, const std::uint8_t* pdu, std::size_t size) {
  if (size < 6 || size != 6u + pdu[5]) return Refuse(Exception::kIllegalValue);
  const std::uint16_t address = Word(pdu + 1);
  if (Word(pdu + 3) != 1) return Refuse(Exception::kIllegalValue);  // one point a write
  if (pdu[0] == kWriteMultipleCoils) {
    if (pdu[5] != 1) return Refuse(Exception::kIllegalValue);
    return WriteCoil(map, address, (pdu[6] & 1) != 0 ? kCoilOn : kCoilOff);
  }
  if (pdu[5] != 2) return Refuse(Exception::kIllegalValue);
  return WriteRegister(map, address, Word(pdu + 6));
}

Decision DecideWrite(const RegisterMap& map, const std::uint8_t* pdu, std::size_t size,
                     const std::optional<ServedUnit>& unit, bool writes) {
  if (!writes) return Refuse(Exception::kIllegalFunction);
  if (!HasValues(unit)) return Refuse(Exception::kTargetNoResponse);
  if (pdu[0] == kWriteMultipleCoils || pdu[0] == kWriteMultipleRegisters) {
    return DecideMultipleWrite(map, pdu, size);
  }
  if (size != 5) return Refuse(Exception::kIllegalValue);
  const std::uint16_t address = Word(pdu + 1);
  const std::uint16_t value = Word(pdu + 3);
  return pdu[0] == kWriteSingleCoil ? WriteCoil(map, address, value)
                                    : WriteRegister(map, address, value);
}

}  // namespace

FrameCheck CheckFrame(const std::uint8_t* data, std::size_t size, std::size_t& frame_size) {
  // The protocol identifier is 0 for Modbus; anything else is not ours.
  if (size >= 4 && (data[2] != 0 || data[3] != 0)) return FrameCheck::kBad;
  if (size < 6) return FrameCheck::kNeedMore;
  const std::size_t length = Word(data + 4);
  // At least the unit id and a function code; at most a whole PDU.
  if (length < 2 || 6 + length > kMaxAdu) return FrameCheck::kBad;
  if (size < 6 + length) return FrameCheck::kNeedMore;
  frame_size = 6 + length;
  return FrameCheck::kComplete;
}

Decision Decide(const std::uint8_t* frame, std::size_t size, const RegisterMap* map,
                const std::optional<ServedUnit>& unit, ClientRights rights) {
  if (size <= kMbapSize || size > kMaxAdu) return Refuse(Exception::kIllegalValue);
  if (!rights.allowed) return Refuse(Exception::kIllegalFunction);
  const std::uint8_t* pdu = frame + kMbapSize;
  const std::size_t pdu_size = size - kMbapSize;
  switch (pdu[0]) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
      if (!unit) return Refuse(Exception::kPathUnavailable);
      if (map == nullptr) return Refuse(Exception::kTargetNoResponse);
      return DecideRead(pdu, pdu_size, unit);
    case kWriteSingleCoil:
    case kWriteSingleRegister:
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
      if (!unit) return Refuse(Exception::kPathUnavailable);
      if (map == nullptr) return Refuse(Exception::kTargetNoResponse);
      return DecideWrite(*map, pdu, pdu_size, unit, rights.writes);
    default:
      return Refuse(Exception::kIllegalFunction);
  }
}

void SetHostRegisters(ServedUnit& unit, std::int64_t now_epoch) {
  ServedCommunication communication = ServedCommunication::kWaiting;
  if (unit.state == UnitState::kOk) communication = ServedCommunication::kOk;
  if (unit.state == UnitState::kLost) communication = ServedCommunication::kLost;
  unit.registers.inputs[kCommunicationRegister] = static_cast<std::uint16_t>(communication);
  std::int64_t age = 65535;
  if (unit.last_round_epoch)
    age = std::clamp<std::int64_t>(now_epoch - *unit.last_round_epoch, 0, 65535);
  unit.registers.inputs[kRoundAgeRegister] = static_cast<std::uint16_t>(age);
}

}  // namespace smd::northbound
