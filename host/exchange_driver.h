// Runs a device's Modbus exchange on a link: sends the request the device
// recorded, lays the answer into its tables and calls process_payload (or
// on_error), and loops while the device has asked for another request. No
// recursion through the plug-in; one exchange per device at a time.
#pragma once

#include <cstdint>

#include "modbus_link.h"
#include "sdk/sp_modbus.h"

namespace smd {

struct ExchangeResult {
  int requests = 0;  // requests sent on the link
  int failures = 0;  // requests that failed or were refused
};

class ExchangeDriver {
 public:
  explicit ExchangeDriver(ModbusLink& link) : link_(link) {}

  // Runs requests until the device has none pending.
  ExchangeResult Pump(SPModbus& device);

  // Starts a poll round and runs it; true when the round completed (the
  // device published a record).
  bool RunRound(SPModbus& device);

 private:
  ModbusLink& link_;
};

}  // namespace smd
