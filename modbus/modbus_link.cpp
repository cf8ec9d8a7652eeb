/*
 * Puts a request into one line of text, its kind's name first and then its numbers.
 */
#include "modbus/modbus_link.h"

namespace smd {

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kReadBits:
      return "read-bits";
    case RequestKind::kReadRegisters:
      return "read-registers";
    case RequestKind::kWriteBit:
      return "write-bit";
    case RequestKind::kWriteRegister:
      return "write-register";
    case RequestKind::kWriteRegisters:
      return "write-registers";
  }
  // Reached only by a value outside the enumeration, so the caller gets printable text even then.
  return "unknown";
}

std::string Describe(const ModbusRequest& request) {
  std::string text = RequestKindName(request.kind);
  text += ' ' + std::to_string(request.address) + ' ' + std::to_string(request.count);
  if (request.kind == RequestKind::kWriteBit || request.kind == RequestKind::kWriteRegister) {
    // Setting coil 5 reads "write-bit 5 1 = 1"; a write without values simply ends after the
    // count.
    if (!request.values.empty()) text += " = " + std::to_string(request.values[0]);
  }
  return text;
}

}  // namespace smd
