// Commands reach the device from clients: any code, any payload bytes and
// lengths, any output size, under every alarm identifier scheme, followed by
// whatever echo the unit gives. Besides "no crash", the target checks what
// an operator relies on: a refused command writes nothing to the unit, set
// points are never written wrapped, a set point typed as text with anything
// but blanks, a sign, digits and a point in it writes nothing, the command
// result is always -1, 1 or 3, and the snapshot text never runs past the
// caller's buffer.
//
// Input: one byte for the scheme, then operations of
//   code selector, flags, out_size (int16 LE), payload length, payload,
//   and two echo words when the flags ask for a tampered echo.
// A payload length byte of 255 is followed by the real length (uint16 LE),
// so that payloads nested past jsoncpp's stack limit can be reached.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_device.h"

namespace {

constexpr int kCodes[] = {100, 102, 106, 110, 206, 210, 310, 320, 801, 803, 0, 7, -1};
constexpr std::size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr std::uint8_t kNullIn = 1, kNullOut = 2, kNegativeLength = 4, kFailEcho = 8,
                       kTamperEcho = 16, kRoundFirst = 32;
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::uint8_t kLongPayload = 0xFF;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

int QueryResult(SMDSPDevice& device) {
  std::int32_t value = 0;
  int len = 0;
  device.DeviceIoControl(0, nullptr, 0, &value, sizeof value, len);
  return value;
}

bool IsResult(int value) { return value == -1 || value == 1 || value == 3; }

// A 310 payload whose SetValue is text that cannot be a number: empty, blank,
// or with a character no decimal number has. Read as the plug-in reads it
// (comments allowed); false for anything else.
bool HasTypoSetValue(const std::vector<std::uint8_t>& payload) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  Json::Value object;
  const char* text = reinterpret_cast<const char*>(payload.data());
  try {
    if (!reader.parse(text, text + payload.size(), object, false) || !object.isObject()) {
      return false;
    }
  } catch (const Json::Exception&) {
    return false;
  }
  static constexpr char kKey[] = "SetValue";
  const Json::Value* value = object.find(kKey, kKey + sizeof kKey - 1);
  if (value == nullptr || !value->isString()) return false;
  const std::string set_value = value->asString();
  return set_value.find_first_not_of(" \t\n\v\f\r") == std::string::npos ||
         set_value.find_first_not_of(" \t\n\v\f\r+-.0123456789") != std::string::npos;
}

bool IsWrite(const smd::ModbusRequest& r) {
  return r.kind == smd::RequestKind::kWriteBit || r.kind == smd::RequestKind::kWriteRegister ||
         r.kind == smd::RequestKind::kWriteRegisters;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  fuzzing::Bench bench;
  Json::Value config;
  config["appSetting"]["b_mode"] = 1 + input.Byte() % 3;
  bench.device->Init({}, 3, config);
  bench.device->InitSetting(config);

  for (int operations = 0; !input.empty() && operations < 64; ++operations) {
    const std::uint8_t selector = input.Byte();
    const int code = selector < kCodeCount ? kCodes[selector]
                     : selector < 2 * kCodeCount
                         ? static_cast<int>(static_cast<std::uint32_t>(input.Word()) |
                                            (static_cast<std::uint32_t>(input.Word()) << 16))
                         : kCodes[selector % kCodeCount];
    const std::uint8_t flags = input.Byte();
    const int out_size = static_cast<std::int16_t>(input.Word());
    std::size_t payload_length = input.Byte();
    if (payload_length == kLongPayload) payload_length = input.Word();
    const std::vector<std::uint8_t> payload = input.Bytes(payload_length);
    std::optional<std::pair<std::uint16_t, std::uint16_t>> echo;
    if (flags & kTamperEcho) echo = std::make_pair(input.Word(), input.Word());

    if (flags & kRoundFirst) bench.driver.RunRound(bench.modbus());

    const void* in = (flags & kNullIn) ? nullptr : payload.data();
    int in_len = static_cast<int>(payload.size());
    if (flags & kNegativeLength) in_len = -1 - in_len;
    const std::size_t capacity = out_size > 0 ? static_cast<std::size_t>(out_size) : 0;
    std::vector<std::uint8_t> out(capacity + 16, kGuard);
    void* out_ptr = (flags & kNullOut) ? nullptr : out.data();
    int out_len = -7;

    const std::size_t requests_before = bench.link.requests().size();
    bench.link.set_fault([&](const smd::ModbusRequest&, std::size_t) -> smd::LinkError {
      if (flags & kFailEcho) return {smd::LinkErrorKind::kTimeout, 0, "no answer"};
      return {};
    });
    bench.link.set_tamper([&](const smd::ModbusRequest&, smd::ModbusAnswer& answer) {
      if (echo && !answer.words.empty()) {
        answer.words[0] = echo->first;
        if (answer.words.size() > 1) answer.words[1] = echo->second;
      }
    });

    const int rc = bench.device->DeviceIoControl(code, in, in_len, out_ptr, out_size, out_len);
    bench.driver.Pump(bench.modbus());
    bench.link.set_fault(nullptr);
    bench.link.set_tamper(nullptr);

    const auto& requests = bench.link.requests();
    std::vector<smd::ModbusRequest> writes;
    for (std::size_t i = requests_before; i < requests.size(); ++i) {
      if (IsWrite(requests[i])) writes.push_back(requests[i]);
    }

    if (rc == -1 && (code == 206 || code == 210 || code == 310 || code == 320)) {
      fuzzing::Require(writes.empty(), "a refused command writes nothing");
    }
    if (code == 310 && in != nullptr && in_len >= 0 && HasTypoSetValue(payload)) {
      fuzzing::Require(rc == -1 && writes.empty(), "a set point from a typo writes nothing");
    }
    for (const auto& write : writes) {
      if (code == 106 || code == 110) {
        fuzzing::Require(write.kind == smd::RequestKind::kWriteRegister &&
                             write.address == (code == 106 ? 11 : 1) && payload.size() == 2 &&
                             in != nullptr,
                         "a set point goes to its register only");
        std::uint16_t word;
        std::memcpy(&word, payload.data(), 2);
        fuzzing::Require(write.values.at(0) == 10 * word, "a set point is written unwrapped");
      }
      if (code == 310) {
        fuzzing::Require(write.values.at(0) <= 32767, "a signal set point is never negative");
      }
    }
    const bool control = code == 100 || code == 102 || code == 106 || code == 110 || code == 206 ||
                         code == 210 || code == 310 || code == 320;
    fuzzing::Require(control || writes.empty(), "queries and snapshots write nothing");
    if (out_ptr == nullptr || out_size <= 0) {
      fuzzing::Require(out[0] == kGuard, "no output without a buffer");
    }
    for (std::size_t i = capacity; i < out.size(); ++i) {
      fuzzing::Require(out[i] == kGuard, "output never runs past the buffer");
    }
    if (code == 801 && rc == 0) {
      fuzzing::Require(out_len >= 0 && out_len <= out_size, "801 text fits the buffer");
    }
    if (code == 801 && rc == -1) {
      for (std::size_t i = 0; i < capacity; ++i) {
        fuzzing::Require(out[i] == kGuard, "a refused 801 leaves the buffer alone");
      }
    }
    if (code == 803) {
      fuzzing::Require(out_len == static_cast<int>(sizeof(void*)), "803 reports a pointer's size");
    }
    fuzzing::Require(IsResult(QueryResult(*bench.device)), "the command result is -1, 1 or 3");
  }
  for (const auto& record : bench.counter.records) {
    fuzzing::Require(record.size() == 281, "the record keeps its size");
  }
  return 0;
}
