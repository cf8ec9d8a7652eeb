#include "request_pdu.h"

#include <algorithm>

#include "unit_model.h"

namespace sim {

namespace {

// Every request and echo this file reads has its address and its quantity
// or value as the two big-endian words after the function code.
constexpr std::size_t kAddressAndWordLength = 5;
constexpr std::size_t kReadWriteLength = 9;  // read address, read quantity, write address, quantity
constexpr std::uint8_t kCoilOnHigh = 0xFF;   // a coil echo is FF 00 (on) or 00 00 (off)

int Word(const std::uint8_t* pdu, std::size_t at) { return (pdu[at] << 8) | pdu[at + 1]; }

Span Clipped(int address, int count) { return {address, std::min(count, kAddressSpace - address)}; }

}  // namespace

RequestSpans SpansOf(const std::uint8_t* pdu, std::size_t length) {
  RequestSpans spans;
  if (pdu == nullptr || length < kAddressAndWordLength) return spans;
  const int address = Word(pdu, 1);
  const int quantity = Word(pdu, 3);
  switch (pdu[0]) {
    case kReadCoils:
      spans.read_coils = Clipped(address, quantity);
      break;
    case kReadHoldingRegisters:
      spans.read_registers = Clipped(address, quantity);
      break;
    case kWriteSingleCoil:
      spans.write_coils = {address, 1};
      break;
    case kWriteSingleRegister:
    case kMaskWriteRegister:
      spans.write_registers = {address, 1};
      break;
    case kWriteMultipleCoils:
      spans.write_coils = Clipped(address, quantity);
      break;
    case kWriteMultipleRegisters:
      spans.write_registers = Clipped(address, quantity);
      break;
    case kReadWriteMultipleRegisters:
      if (length < kReadWriteLength) break;
      spans.read_registers = Clipped(address, quantity);
      spans.write_registers = Clipped(Word(pdu, 5), Word(pdu, 7));
      break;
    default:
      break;
  }
  return spans;
}

bool AlterEcho(std::uint8_t* pdu, std::size_t length) {
  if (pdu == nullptr || length < kAddressAndWordLength) return false;
  switch (pdu[0]) {
    case kWriteSingleCoil: {
      const bool on = pdu[3] == kCoilOnHigh;
      pdu[3] = on ? 0x00 : kCoilOnHigh;
      pdu[4] = 0x00;
      return true;
    }
    case kWriteSingleRegister:
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
      pdu[4] ^= 0x01;
      return true;
    default:
      return false;
  }
}

}  // namespace sim
