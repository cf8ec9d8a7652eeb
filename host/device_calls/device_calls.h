// What clients ask of a device, run on its link's worker between rounds: a
// control command with its exchange and result query, and the real-time
// snapshot text.
#pragma once

#include <optional>
#include <string>

#include "host/input/host_command.h"
#include "host/runtime/exchange_driver.h"
#include "sdk/sp_modbus.h"

namespace smd {

// Any code the device does not handle as a command reads back the result
// of the last command.
inline constexpr int kResultQueryCode = 0;
// The real-time snapshot as JSON text.
inline constexpr int kSnapshotTextCode = 801;
// The same snapshot as the device's live document: the address of a
// Json::Value the device keeps, rebuilt by its next snapshot call after a
// newer round.
inline constexpr int kSnapshotDocumentCode = 803;

struct CommandOutcome {
  int code = 0;
  int rc = 0;              // what DeviceIoControl returned
  std::optional<int> out;  // the integer written to the output, if one was
  int result = 0;          // the result query's answer after the exchange
  int requests = 0;        // requests the exchange sent: 0 when the device sent none
};

// The DeviceIoControl call, its exchange run to the end (the echo
// processed, or the link's error), then the result query.
CommandOutcome CallDeviceCommand(SPModbus& device, ExchangeDriver& driver,
                                 const HostCommand& command);

// The snapshot text exactly as the device returns it; nothing when the
// device refuses.
std::optional<std::string> QuerySnapshotText(SPModbus& device);
// The device's live snapshot document; null when the device hands out
// none. Read on the device's worker only, before the worker's next call
// into the device: that call may rebuild it.
const Json::Value* QuerySnapshotDocument(SPModbus& device);

}  // namespace smd
