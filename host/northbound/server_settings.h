// The site file's "modbusServer" member: where the host serves its units'
// values over Modbus TCP, to whom, and whether clients may write.
#pragma once

#include <string>
#include <vector>

#include "host/input/address_range.h"

namespace smd {

// Loopback, as the HTTP listener: a wider listener is a choice written down.
inline constexpr char kDefaultModbusListen[] = "127.0.0.1:502";

struct ModbusServerSettings {
  std::string host = "127.0.0.1";
  int port = 502;
  // Who may connect; a client outside every range is refused (exception
  // 0x01 to a write, its connection closed otherwise: see docs).
  std::vector<AddressRange> allow{{0x7F000000u, 0xFF000000u}};  // 127.0.0.0/8
  std::vector<std::string> allow_text{"127.0.0.0/8"};           // as written, for comparing
  bool writes = false;

  bool operator==(const ModbusServerSettings& o) const {
    return host == o.host && port == o.port && allow_text == o.allow_text && writes == o.writes;
  }
  bool operator!=(const ModbusServerSettings& o) const { return !(*this == o); }
};

}  // namespace smd
