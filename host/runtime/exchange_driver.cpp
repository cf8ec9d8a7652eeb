/*
 * Steps a device through its requests by way of two slots in HostState, pending and refused: a
 * turn of the loop empties them, and the device's callback may fill one again. The loop ends when
 * both are empty or an interruption is seen. RunRound judges a round by the record count alone,
 * whatever requests failed in it.
 */
#include "host/runtime/exchange_driver.h"

#include <string>
#include <utility>

#include "host/runtime/device_access.h"

namespace smd {

namespace {

// Lays a good answer into the device's tables; false when it does not fit
// the request or the tables. `table` and `count` are what process_payload
// is told.
bool LayAnswer(SPModbus& device, const ModbusRequest& request, const ModbusAnswer& answer,
               SPModbus::tab_type& table, unsigned int& count) {
  if (request.kind == RequestKind::kReadBits) {
    table = SPModbus::TAB_BITS;
    count = static_cast<unsigned int>(answer.bits.size());
    return answer.bits.size() == static_cast<std::size_t>(request.count) &&
           DeviceAccess::LayBits(device, answer.bits.data(), answer.bits.size());
  }
  count = static_cast<unsigned int>(answer.words.size());
  // A read of 10 registers must bring 10 words; kWriteRegisters takes 2 whatever its count, any
  // other kind 1.
  const std::size_t expected = request.kind == RequestKind::kReadRegisters
                                   ? static_cast<std::size_t>(request.count)
                               : request.kind == RequestKind::kWriteRegisters ? 2
                                                                              : 1;
  return answer.words.size() == expected &&
         DeviceAccess::LayWords(device, answer.words.data(), answer.words.size());
}

}  // namespace

ExchangeResult ExchangeDriver::Pump(SPModbus& device) {
  HostState& state = DeviceAccess::State(device);
  ExchangeResult result;
  for (;;) {
    if (interrupted_.load()) {
      result.interrupted = state.pending.has_value() || state.refused.has_value();
      state.pending.reset();
      state.refused.reset();
      break;
    }
    if (state.refused) {
      result.last_failure = {LinkErrorKind::kInvalidRequest, 0, std::move(*state.refused)};
      state.refused.reset();
      ++result.failures;
      if (state.observer) state.observer->OnRequestFailed(device, {}, result.last_failure.message);
      device.on_error();
      continue;
    }
    if (!state.pending) break;
    // The slot is emptied before the device is called, because process_payload or on_error may put
    // the next request there.
    const ModbusRequest request = std::move(*state.pending);
    state.pending.reset();

    answer_.bits.clear();
    answer_.words.clear();
    ++result.requests;
    LinkError error = link_.Execute(request, answer_);
    const bool ok = !error;
    // Only a failed request is dropped here; an answer that arrived despite the interruption is
    // still processed, and the next turn stops.
    if (!ok && interrupted_.load()) {
      result.interrupted = true;
      break;
    }
    SPModbus::tab_type table = SPModbus::TAB_REGISTERS;
    unsigned int count = 0;
    const bool laid = ok && LayAnswer(device, request, answer_, table, count);
    if (!laid) {
      if (ok) error = {LinkErrorKind::kBadFrame, 0, "answer does not match the request"};
      ++result.failures;
      if (state.observer) state.observer->OnRequestFailed(device, request, error.message);
      result.last_failure = std::move(error);
      device.on_error();
      continue;
    }
    device.process_payload(table, count);
  }
  return result;
}

// The flag goes up before the link is interrupted, so that Pump, seeing the request fail, already
// knows why and spares the device on_error.
void ExchangeDriver::Interrupt() {
  interrupted_.store(true);
  link_.Interrupt();
}

// The link comes first: with the flag down earlier, Pump could send on a link still interrupted.
void ExchangeDriver::Resume() {
  link_.Resume();
  interrupted_.store(false);
}

bool ExchangeDriver::RunRound(SPModbus& device) {
  HostState& state = DeviceAccess::State(device);
  const std::uint64_t before = state.records_published;
  device.RefreshStatus();
  Pump(device);
  return state.records_published != before;
}

}  // namespace smd
