// The numbers of the Modbus application protocol that the host's framing
// and the simulated unit both go by: function codes, the quantities one
// request may carry, and the shapes of exception responses and write echoes
// (Modbus Application Protocol V1.1b3, sections 6 and 7).
#pragma once

#include <cstddef>
#include <cstdint>

namespace smd {

// Function codes.
inline constexpr std::uint8_t kReadCoils = 0x01;
inline constexpr std::uint8_t kReadDiscreteInputs = 0x02;
inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kReadInputRegisters = 0x04;
inline constexpr std::uint8_t kWriteSingleCoil = 0x05;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteMultipleCoils = 0x0F;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
inline constexpr std::uint8_t kMaskWriteRegister = 0x16;
inline constexpr std::uint8_t kReadWriteMultipleRegisters = 0x17;
// Set in the function code of an exception response.
inline constexpr std::uint8_t kExceptionFlag = 0x80;

// Whom a request is for (Modbus over Serial Line, 2.2): on a serial line 0
// is the broadcast address, which nothing answers, and 248..255 are
// reserved; a TCP unit identifier is one byte, 0 and 255 used by gateways.
inline constexpr int kMinSlave = 1;
inline constexpr int kMaxSlave = 247;
inline constexpr int kMaxUnitId = 255;

// The most one request may read or write, and the highest address.
inline constexpr int kMaxReadBits = 2000;
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxWriteRegisters = 123;
inline constexpr int kMaxAddress = 0xFFFF;

// A single coil is written, and echoed, as FF00 (on) or 0000 (off).
inline constexpr std::uint16_t kCoilOn = 0xFF00;
inline constexpr std::uint16_t kCoilOff = 0x0000;

// PDU shapes, the function code included. An exception response: the
// function with kExceptionFlag set, then the exception code. A read
// request, a single write and the echo of every write: the function, then
// the address and the quantity or value as two big-endian words. A read's
// answer begins with the function and the count of data bytes that follow.
inline constexpr std::size_t kExceptionPduLength = 2;
inline constexpr std::size_t kAddressAndWordPduLength = 5;
inline constexpr std::size_t kReadAnswerHeadLength = 2;

}  // namespace smd
