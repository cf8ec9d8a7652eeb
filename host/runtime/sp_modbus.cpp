/*
 * Stages a device's read and write calls as one ModbusRequest in the host state and copies bits
 * and words into the device's tables. Nothing is sent here: each call checks its range, then
 * Record leaves either a pending request and 0, or a refusal text and -1. LayBits and LayWords
 * fill the tables and refuse a count that would not fit.
 */
#include "sdk/sp_modbus.h"

#include <cstring>
#include <string>

#include "host/runtime/device_access.h"
#include "host/runtime/host_state.h"
#include "modbus/protocol.h"

namespace {

using smd::kMaxAddress;
using smd::kMaxWriteRegisters;

// The framework's header carries its own copy of the read limits, as the
// tables' sizes; they must be the protocol's.
static_assert(SPModbus::kMaxReadBits == smd::kMaxReadBits);
static_assert(SPModbus::kMaxReadRegisters == smd::kMaxReadRegisters);

bool AddressRangeOk(int address, int count) {
  // The last address touched is address + count - 1, so a block starting at kMaxAddress passes
  // with count 1 and fails with count 2.
  return address >= 0 && count >= 1 && address <= kMaxAddress &&
         static_cast<long>(address) + count - 1 <= kMaxAddress;
}

}  // namespace

SPModbus::SPModbus() : step_(0), modbus_option_(0), bit_table_{}, register_table_{} {}

SPModbus::~SPModbus() = default;

bool SPModbus::InitSetting(const Json::Value& config) { return SMDSPDevice::InitSetting(config); }

int SPModbus::process(unsigned char* /*data*/, unsigned int /*len*/) { return -1; }

namespace {

int Record(smd::HostState& state, smd::ModbusRequest request, bool valid, const char* why) {
  // Both slots are emptied first, so a refused call also drops the request staged before it and no
  // stale one stays pending.
  state.pending.reset();
  state.refused.reset();
  if (!valid) {
    state.refused = std::string(why) + ": " + smd::Describe(request);
    return -1;
  }
  state.pending = std::move(request);
  return 0;
}

}  // namespace

int SPModbus::modbus_read_bits(int address, int count) {
  smd::ModbusRequest r{smd::RequestKind::kReadBits, address, count, {}};
  return Record(*host_, std::move(r), AddressRangeOk(address, count) && count <= kMaxReadBits,
                "read outside the protocol limits");
}

int SPModbus::modbus_read_registers(int address, int count) {
  smd::ModbusRequest r{smd::RequestKind::kReadRegisters, address, count, {}};
  return Record(*host_, std::move(r), AddressRangeOk(address, count) && count <= kMaxReadRegisters,
                "read outside the protocol limits");
}

int SPModbus::modbus_write_bit(int address, int value) {
  // A bit is stored as 0 or 1: a value of 5 becomes 1.
  smd::ModbusRequest r{
      smd::RequestKind::kWriteBit, address, 1, {static_cast<std::uint16_t>(value != 0)}};
  return Record(*host_, std::move(r), AddressRangeOk(address, 1),
                "write outside the address space");
}

int SPModbus::modbus_write_register(int address, int value) {
  // The cast turns 65536 into 0, but the check below tests the original int, so such a request is
  // refused.
  smd::ModbusRequest r{
      smd::RequestKind::kWriteRegister, address, 1, {static_cast<std::uint16_t>(value)}};
  // A value that is no 16-bit word would reach the unit wrapped.
  return Record(*host_, std::move(r), AddressRangeOk(address, 1) && value >= 0 && value <= 0xFFFF,
                "write of a value that is no 16-bit word");
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
  const bool valid =
      AddressRangeOk(address, count) && count <= kMaxWriteRegisters && values != nullptr;
  smd::ModbusRequest r{smd::RequestKind::kWriteRegisters, address, count, {}};
  // Values are copied only once the checks have passed, because a null pointer or an oversized
  // count would read outside the caller's array.
  if (valid) r.values.assign(values, values + count);
  return Record(*host_, std::move(r), valid, "write outside the protocol limits");
}

namespace smd {

bool DeviceAccess::LayBits(SPModbus& device, const std::uint8_t* bits, std::size_t count) {
  if (count > sizeof device.bit_table_) return false;
  // A zero count skips memcpy, which must not get a null pointer even for no bytes. Entries past
  // `count` keep their earlier contents.
  if (count != 0) std::memcpy(device.bit_table_, bits, count);
  return true;
}

bool DeviceAccess::LayWords(SPModbus& device, const std::uint16_t* words, std::size_t count) {
  if (count > SPModbus::kMaxReadRegisters) return false;
  // The limit counts registers but memcpy counts bytes: 3 words copy 6 bytes.
  if (count != 0) std::memcpy(device.register_table_, words, count * sizeof(std::uint16_t));
  return true;
}

}  // namespace smd
