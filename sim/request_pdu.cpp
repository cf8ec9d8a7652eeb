#include "request_pdu.h"

#include <algorithm>

#include "modbus/protocol.h"
#include "unit_model.h"

namespace sim {

namespace {

using smd::kAddressAndWordPduLength;
using smd::kMaskWriteRegister;
using smd::kReadCoils;
using smd::kReadHoldingRegisters;
using smd::kReadWriteMultipleRegisters;
using smd::kWriteMultipleCoils;
using smd::kWriteMultipleRegisters;
using smd::kWriteSingleCoil;
using smd::kWriteSingleRegister;

// Every request and echo this file reads has its address and its quantity
// or value as the two big-endian words after the function code; a
// read-write request has the write's address and quantity after those.
constexpr std::size_t kReadWriteLength = 9;
// The high byte of a coil's value: FF on, 00 off.
constexpr std::uint8_t kCoilOnHigh = smd::kCoilOn >> 8;
constexpr std::uint8_t kCoilOffHigh = smd::kCoilOff >> 8;

int Word(const std::uint8_t* pdu, std::size_t at) { return (pdu[at] << 8) | pdu[at + 1]; }

Span Clipped(int address, int count) { return {address, std::min(count, kAddressSpace - address)}; }

}  // namespace

RequestSpans SpansOf(const std::uint8_t* pdu, std::size_t length) {
  RequestSpans spans;
  if (pdu == nullptr || length < kAddressAndWordPduLength) return spans;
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
  if (pdu == nullptr || length < kAddressAndWordPduLength) return false;
  switch (pdu[0]) {
    case kWriteSingleCoil: {
      const bool on = pdu[3] == kCoilOnHigh;
      pdu[3] = on ? kCoilOffHigh : kCoilOnHigh;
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
