/*
 * Carries out requests directly on the unit model, in a fixed order: log, fault hook, range check,
 * model access, tamper hook. A request that the fault hook or the range check fails stays in the
 * log, but returns before `answer` is cleared and before the tamper hook runs.
 */
#include "in_memory_link.h"

namespace sim {

namespace {

// The exception code a unit answers a request outside its map with.
constexpr int kIllegalDataAddress = 2;

}  // namespace

smd::LinkError InMemoryLink::Execute(const smd::ModbusRequest& request, smd::ModbusAnswer& answer) {
  // Taken before the request is logged, so the first has index 0; clear_requests() starts the
  // count again.
  const std::size_t index = requests_.size();
  requests_.push_back(request);
  if (fault_) {
    // An error of kind kNone tests false here and lets the request go on to the model.
    if (smd::LinkError why = fault_(request, index)) return why;
  }
  if (!UnitModel::InRange(request.address, request.count)) {
    return {smd::LinkErrorKind::kException, kIllegalDataAddress,
            "exception 2: illegal data address"};
  }
  // Cleared, not replaced: a driver that hands the same answer to every
  // request keeps its storage.
  answer.bits.clear();
  answer.words.clear();
  switch (request.kind) {
    case smd::RequestKind::kReadBits:
      for (int i = 0; i < request.count; ++i)
        answer.bits.push_back(model_.coil(request.address + i));
      break;
    case smd::RequestKind::kReadRegisters:
      for (int i = 0; i < request.count; ++i)
        answer.words.push_back(model_.reg(request.address + i));
      break;
    case smd::RequestKind::kWriteBit: {
      // A value such as 5 is stored and echoed as 1. at() throws on a request without values,
      // before the model is changed.
      const std::uint8_t on = request.values.at(0) != 0;
      model_.set_coil(request.address, on);
      answer.words = {on};
      break;
    }
    case smd::RequestKind::kWriteRegister:
      model_.set_reg(request.address, request.values.at(0));
      answer.words = {request.values[0]};
      break;
    case smd::RequestKind::kWriteRegisters:
      for (int i = 0; i < request.count; ++i)
        model_.set_reg(request.address + i, request.values.at(i));
      answer.words = {16, static_cast<std::uint16_t>(request.count)};
      break;
  }
  if (tamper_) tamper_(request, answer);
  return {};
}

}  // namespace sim
