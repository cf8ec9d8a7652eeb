// The parts of a Modbus request PDU the simulated unit looks at itself:
// which coils and registers it reads and writes, and how the echo of a write
// is altered for the wrong-echo fault. Framing stays with libmodbus; the
// function codes and PDU shapes are modbus/protocol.h's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct Span {
  int address = 0;
  int count = 0;
};

// The addresses a request touches, cut to the 16-bit address space.
struct RequestSpans {
  Span read_coils;
  Span read_registers;
  Span write_coils;
  Span write_registers;
  bool is_write() const { return write_coils.count > 0 || write_registers.count > 0; }
};

// `pdu` starts at the function code. A function the unit does not serve, or
// a PDU too short for its fields, touches nothing.
RequestSpans SpansOf(const std::uint8_t* pdu, std::size_t length);

// Makes the echo of a write carry another value: a single coil the other
// position, a single register its value with the lowest bit flipped, a block
// write its quantity with the lowest bit flipped. Returns false, leaving the
// PDU alone, for anything that is not such an echo.
bool AlterEcho(std::uint8_t* pdu, std::size_t length);

}  // namespace sim
