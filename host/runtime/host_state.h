// What the host keeps per device beyond the members plug-ins see.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/runtime/alarm_states.h"
#include "host/runtime/device_observer.h"
#include "modbus/modbus_link.h"

namespace smd {

struct HostState {
  DeviceObserver* observer = nullptr;

  // The request the device asked for last, until the driver takes it.
  std::optional<ModbusRequest> pending;
  // Set instead of `pending` when a request broke a protocol limit; the
  // driver reports it to the device as a failed request.
  std::optional<std::string> refused;

  bool processing = false;
  bool port_open = false;
  std::uint64_t records_published = 0;

  // Alarm service: each point's last reported state, by identifier.
  AlarmStates alarm_states;
  // When set, DoBatchCheckThreshold answers this instead of "anything
  // changed"; lets a test exercise the device's use of the answer.
  std::optional<bool> batch_result;
};

}  // namespace smd
