// One Modbus exchange at a time with one unit: the transport behind the
// exchange driver. Implementations: libmodbus (serial RTU, TCP) and the
// in-memory link bound to a simulated unit's model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modbus/link_error.h"

namespace smd {

enum class RequestKind { kReadBits, kReadRegisters, kWriteBit, kWriteRegister, kWriteRegisters };

struct ModbusRequest {
  RequestKind kind = RequestKind::kReadBits;
  int address = 0;
  int count = 0;                      // bits or registers asked for or written
  std::vector<std::uint16_t> values;  // written values; a coil write holds 0 or 1
};

// What the unit answered. Reads fill `bits` (one byte per coil) or `words`;
// writes fill `words` with the echo as the device expects it: a coil write
// w0 = 0/1, a single register w0 = the value, several registers w0 = 16 (the
// function code) and w1 = the count.
struct ModbusAnswer {
  std::vector<std::uint8_t> bits;
  std::vector<std::uint16_t> words;
};

const char* RequestKindName(RequestKind kind);
// "read-bits 256 12" and the like, for logs and events.
std::string Describe(const ModbusRequest& request);

class ModbusLink {
 public:
  virtual ~ModbusLink() = default;
  // Executes one request. The error's kind is kNone when the unit gave a
  // valid answer; otherwise it says why not (time-out, bad frame, exception
  // response, connection gone...) and its message is the operator's text.
  virtual LinkError Execute(const ModbusRequest& request, ModbusAnswer& answer) = 0;
  // Called from another thread when the host stops: a link that waits on
  // the wire ends the wait under way at once and fails every request until
  // Resume(). A link that never waits may ignore it.
  virtual void Interrupt() {}
  virtual void Resume() {}
  // Addresses the requests that follow to another unit on the same bus (RTU
  // slave address, TCP unit identifier). A link bound to one unit ignores it.
  virtual void SelectSlave(int /*slave*/) {}
};

}  // namespace smd
