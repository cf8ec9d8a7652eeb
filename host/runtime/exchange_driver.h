// Runs a device's Modbus exchange on a link: sends the request the device
// recorded, lays the answer into its tables and calls process_payload (or
// on_error), and loops while the device has asked for another request. No
// recursion through the plug-in; one exchange per device at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "modbus/link_error.h"
#include "modbus/modbus_link.h"
#include "sdk/sp_modbus.h"

namespace smd {

struct ExchangeResult {
  int requests = 0;  // requests sent on the link
  int failures = 0;  // requests that failed or were refused
  // Abandoned by Interrupt(): the request the device asked for next was
  // dropped, or the one under way failed because of the interruption. The
  // device was not told (no on_error, no failure reported): not its fault.
  bool interrupted = false;
  // Why the last failed request failed; kind kNone when none did. A request
  // the runtime refused counts as kInvalidRequest, an answer that cannot be
  // laid into the device's tables as kBadFrame. The worker reads the kind to
  // tell a connection gone from a unit that did not answer.
  LinkError last_failure;
};

class ExchangeDriver {
 public:
  explicit ExchangeDriver(ModbusLink& link) : link_(link) {}

  // Runs requests until the device has none pending.
  ExchangeResult Pump(SPModbus& device);

  // Starts a poll round and runs it; true when the round completed (the
  // device published a record).
  bool RunRound(SPModbus& device);

  // Ends the exchange under way after the request under way, whose wait
  // for an answer the link ends at once; every later exchange ends before
  // its first request, until Resume(). Callable from any thread.
  void Interrupt();
  void Resume();

 private:
  ModbusLink& link_;
  std::atomic<bool> interrupted_{false};
  // Every request's answer is laid here: its storage is kept from one
  // request and one exchange to the next, so rounds take no heap block for
  // answers.
  ModbusAnswer answer_;
};

}  // namespace smd
