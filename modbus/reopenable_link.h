// A Modbus link whose connection can drop and be made again: a serial
// adapter unplugged and plugged back, a TCP peer that went away. The link
// worker closes it when a failure's kind says the connection is gone
// (ConnectionGone) and reopens it with back-off.
#pragma once

#include <string>

#include "modbus/modbus_link.h"

namespace smd {

class ReopenableLink : public ModbusLink {
 public:
  // False with `error` set when the device or peer cannot be reached.
  virtual bool Open(std::string& error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

}  // namespace smd
