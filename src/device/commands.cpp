// Control commands and the command-result query. A command never waits for
// the unit: it arms the exchange, sends one write and returns; the echo
// arrives later through process_payload and sets the command result.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "decimal_text.h"
#include "json_text.h"
#include "signal_table.h"
#include "unit_map.h"
#include "ventorq.h"

namespace {

// Payload words are read with memcpy: the caller's buffer has no alignment.
std::uint16_t Word(const void* in, int index) {
  std::uint16_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
  return word;
}

// Tenfold set points must fit the 16-bit registers they go to; a wrapped
// value must never reach the unit.
constexpr std::int64_t kMaxRegisterValue = 0xFFFF;
constexpr std::int64_t kMaxSignedSetPoint = 0x7FFF;

// A set point by signal id may come as a JSON number or as text; text must be
// a plain decimal number, since anything else would be read as 0 or as its
// leading digits. Numbers are read as they always were.
bool IsSetPointValue(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
      return true;
    // A real is read back through its text, which for very large or small
    // magnitudes carries an exponent: 1e20 would be read as 1.
    case Json::realValue:
    case Json::stringValue:
      return ventorq::IsPlainDecimal(value.asString());
    default:
      return false;  // true and false are no set points
  }
}

}  // namespace

int Ventorq::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size,
                             int& out_len) {
  std::cout << "Ventorq::DeviceIoControl " << code << std::endl;
  if (in == nullptr) in_len = 0;
  if (out == nullptr) out_size = 0;
  switch (code) {
    case ventorq::kCodeUnitOn:
      return SwitchUnit(code, true, in, in_len, out, out_size, out_len);
    case ventorq::kCodeUnitOff:
      return SwitchUnit(code, false, in, in_len, out, out_size, out_len);
    case ventorq::kCodeReturnTempSetPoint:
      return WriteSetPoint(code, ventorq::kReturnTempSetPointRegister, in, in_len, out, out_size,
                           out_len);
    case ventorq::kCodeReturnHumiditySetPoint:
      return WriteSetPoint(code, ventorq::kReturnHumiditySetPointRegister, in, in_len, out,
                           out_size, out_len);
    case ventorq::kCodeWriteRegister:
      return WriteRegister(in, in_len);
    case ventorq::kCodeWriteRegisters:
      return WriteRegisters(in, in_len);
    case ventorq::kCodeSetPointBySignal:
      return SetPointBySignal(in, in_len, out, out_size, out_len);
    case ventorq::kCodeSwitchBySignal:
      return SwitchBySignal(in, in_len, out, out_size, out_len);
    case ventorq::kCodeSnapshotText:
    case ventorq::kCodeSnapshotObject:
      return Snapshot(code, out, out_size, out_len);
    default:
      return QueryResult(code, in, in_len, out, out_size, out_len);
  }
}

void Ventorq::Arm(int step) {
  step_ = step;
  cmd_result_ = ventorq::kResultPending;
  OpenPort();
}

void Ventorq::AnswerOne(void* out, int out_size, int& out_len) const {
  if (out_size < 4) return;
  const std::int32_t one = 1;
  std::memcpy(out, &one, sizeof one);
  out_len = 4;
}

int Ventorq::CallBase(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
  return SMDVDevice::DeviceIoControl(code, in, in_len, out, out_size, out_len);
}

int Ventorq::SwitchUnit(int code, bool on, const void* in, int in_len, void* out, int out_size,
                        int& out_len) {
  Arm(code);
  cmd_expect_ = on ? 1 : 0;
  modbus_write_bit(ventorq::kUnitSwitchCoil, on ? 1 : 0);
  AnswerOne(out, out_size, out_len);
  return CallBase(code, in, in_len, out, out_size, out_len);
}

int Ventorq::WriteSetPoint(int code, int address, const void* in, int in_len, void* out,
                           int out_size, int& out_len) {
  if (in_len != 2) return CallBase(code, in, in_len, out, out_size, out_len);
  const int tenfold = 10 * static_cast<int>(Word(in, 0));
  if (tenfold > kMaxRegisterValue) {
    // Refused before it reaches the unit, with the failure its echo would
    // have given; the exchange in progress is left alone.
    cmd_expect_ = tenfold;
    cmd_result_ = ventorq::kResultFailure;
  } else {
    Arm(code);
    cmd_expect_ = tenfold;
    modbus_write_register(address, cmd_expect_);
  }
  AnswerOne(out, out_size, out_len);
  return CallBase(code, in, in_len, out, out_size, out_len);
}

int Ventorq::WriteRegister(const void* in, int in_len) {
  if (in_len < 4) return -1;  // address and value words
  Arm(ventorq::kCodeWriteRegister);
  cmd_expect_ = Word(in, 1);
  modbus_write_register(Word(in, 0), cmd_expect_);
  return 0;
}

int Ventorq::WriteRegisters(const void* in, int in_len) {
  if (in_len < 4) return -1;  // address and at least one value word
  const int count = in_len / 2 - 1;
  std::vector<unsigned short> values(static_cast<std::size_t>(count));
  std::memcpy(values.data(), static_cast<const unsigned char*>(in) + 2, values.size() * 2);
  Arm(ventorq::kCodeWriteRegisters);
  cmd_expect_ = count;
  modbus_write_registers(Word(in, 0), count, values.data());
  return 0;
}

int Ventorq::SetPointBySignal(const void* in, int in_len, void* out, int out_size, int& out_len) {
  Arm(ventorq::kCodeSetPointBySignal);
  Json::Value payload;
  if (!ventorq::ParseCommandObject(in, in_len, payload)) return -1;
  const Json::Value* signal_id = ventorq::PresentMember(payload, "signal_id");
  const Json::Value* set_value = ventorq::PresentMember(payload, "SetValue");
  if (!ventorq::HasTextForm(signal_id) || !ventorq::HasTextForm(set_value)) return -1;
  if (set_value != nullptr && !IsSetPointValue(*set_value)) return -1;

  const ventorq::Signal* signal = signal_id ? ventorq::FindSignal(signal_id->asString()) : nullptr;
  const bool temperature = signal && signal->action == ventorq::SignalAction::kReturnTempSetPoint;
  const bool humidity = signal && signal->action == ventorq::SignalAction::kReturnHumiditySetPoint;
  if ((temperature || humidity) && set_value != nullptr) {
    const std::int64_t tenfold =
        10 * static_cast<std::int64_t>(smd::LeadingInt(set_value->asString()));
    if (tenfold < 0 || tenfold > kMaxSignedSetPoint) {
      // Refused before it reaches the unit: a set point the register cannot
      // hold as a positive 16-bit number would be written wrong.
      cmd_result_ = ventorq::kResultFailure;
      cmd_expect_ = static_cast<int>(static_cast<std::int16_t>(tenfold & 0xFFFF));
    } else {
      Arm(temperature ? ventorq::kCodeReturnTempSetPoint : ventorq::kCodeReturnHumiditySetPoint);
      cmd_expect_ = static_cast<int>(tenfold);
      modbus_write_register(temperature ? ventorq::kReturnTempSetPointRegister
                                        : ventorq::kReturnHumiditySetPointRegister,
                            cmd_expect_);
    }
    AnswerOne(out, out_size, out_len);
  }
  return CallBase(ventorq::kCodeSetPointBySignal, in, in_len, out, out_size, out_len);
}

int Ventorq::SwitchBySignal(const void* in, int in_len, void* out, int out_size, int& out_len) {
  Arm(ventorq::kCodeSwitchBySignal);
  std::string id;
  if (b_mode_ == 1) {
    // The payload is the bare id, compared whole.
    if (in_len > 0) id.assign(static_cast<const char*>(in), static_cast<std::size_t>(in_len));
  } else {
    Json::Value payload;
    if (!ventorq::ParseCommandObject(in, in_len, payload)) return -1;
    const Json::Value* signal_id = ventorq::PresentMember(payload, "signal_id");
    if (!ventorq::HasTextForm(signal_id)) return -1;
    if (signal_id) id = signal_id->asString();
  }
  const ventorq::Signal* signal = ventorq::FindSignal(id);
  if (signal && (signal->action == ventorq::SignalAction::kUnitOn ||
                 signal->action == ventorq::SignalAction::kUnitOff)) {
    const bool on = signal->action == ventorq::SignalAction::kUnitOn;
    step_ = on ? ventorq::kCodeUnitOn : ventorq::kCodeUnitOff;
    cmd_result_ = ventorq::kResultPending;
    cmd_expect_ = on ? 1 : 0;
    modbus_write_bit(ventorq::kUnitSwitchBySignalCoil, on ? 1 : 0);
  }
  return CallBase(ventorq::kCodeSwitchBySignal, in, in_len, out, out_size, out_len);
}

int Ventorq::QueryResult(int code, const void* in, int in_len, void* out, int out_size,
                         int& out_len) {
  if (out_size >= 4) {
    const std::int32_t result = cmd_result_;
    std::memcpy(out, &result, sizeof result);
    out_len = 4;
  } else {
    out_len = 0;
  }
  return CallBase(code, in, in_len, out, out_size, out_len);
}

void Ventorq::ConfirmCommand() {
  // The echo's words are unsigned; the expectation is compared as a signed
  // number, so an expectation outside 0..65535 never matches.
  const int w0 = register_table_[0];
  const int w1 = register_table_[1];
  bool confirmed = false;
  switch (step_) {
    case ventorq::kCodeUnitOn:
      confirmed = w0 == 1;
      break;
    case ventorq::kCodeUnitOff:
      confirmed = w0 == 0;
      break;
    case ventorq::kCodeWriteRegisters:
      confirmed = w0 == ventorq::kWriteMultipleRegistersFunction && w1 == cmd_expect_;
      break;
    default:
      confirmed = w0 == cmd_expect_;
      break;
  }
  cmd_result_ = confirmed ? ventorq::kResultSuccess : ventorq::kResultFailure;
  Reset();
}
