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

bool IsControl(int code) {
  return code == 100 || code == 102 || code == 106 || code == 110 || code == 206 || code == 210 ||
         code == 310 || code == 320;
}

// The commands that are checked before anything is sent: refused, they
// send nothing.
bool IsRefusable(int code) { return code == 206 || code == 210 || code == 310 || code == 320; }

// One DeviceIoControl call as the input describes it.
struct Operation {
  int code = 0;
  std::uint8_t flags = 0;
  int out_size = 0;
  std::vector<std::uint8_t> payload;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> echo;  // tampered echo words
};

Operation Decode(Input& input) {
  Operation op;
  const std::uint8_t selector = input.Byte();
  op.code = selector < kCodeCount ? kCodes[selector]
            : selector < 2 * kCodeCount
                ? static_cast<int>(static_cast<std::uint32_t>(input.Word()) |
                                   (static_cast<std::uint32_t>(input.Word()) << 16))
                : kCodes[selector % kCodeCount];
  op.flags = input.Byte();
  op.out_size = static_cast<std::int16_t>(input.Word());
  std::size_t payload_length = input.Byte();
  if (payload_length == kLongPayload) payload_length = input.Word();
  op.payload = input.Bytes(payload_length);
  if (op.flags & kTamperEcho) op.echo = std::make_pair(input.Word(), input.Word());
  return op;
}

// What the call did: its return, its output around a guarded buffer, and
// the writes it sent.
struct Outcome {
  const Operation* op = nullptr;
  bool in_given = false;
  int in_len = 0;
  int rc = 0;
  int out_len = -7;
  std::size_t capacity = 0;  // the output buffer's size, guard bytes after it
  bool out_given = false;
  std::vector<std::uint8_t> out;
  std::vector<smd::ModbusRequest> writes;
};

void TamperLink(fuzzing::Bench& bench, const Operation& op) {
  bench.link.set_fault([&op](const smd::ModbusRequest&, std::size_t) -> smd::LinkError {
    if (op.flags & kFailEcho) return {smd::LinkErrorKind::kTimeout, 0, "no answer"};
    return {};
  });
  bench.link.set_tamper([&op](const smd::ModbusRequest&, smd::ModbusAnswer& answer) {
    if (op.echo && !answer.words.empty()) {
      answer.words[0] = op.echo->first;
      if (answer.words.size() > 1) answer.words[1] = op.echo->second;
    }
  });
}

Outcome Call(fuzzing::Bench& bench, const Operation& op) {
  if (op.flags & kRoundFirst) bench.driver.RunRound(bench.modbus());
  Outcome o;
  o.op = &op;
  o.in_given = !(op.flags & kNullIn);
  o.in_len = static_cast<int>(op.payload.size());
  if (op.flags & kNegativeLength) o.in_len = -1 - o.in_len;
  o.capacity = op.out_size > 0 ? static_cast<std::size_t>(op.out_size) : 0;
  o.out.assign(o.capacity + 16, kGuard);
  o.out_given = !(op.flags & kNullOut);
  const std::size_t requests_before = bench.link.requests().size();
  TamperLink(bench, op);
  o.rc =
      bench.device->DeviceIoControl(op.code, o.in_given ? op.payload.data() : nullptr, o.in_len,
                                    o.out_given ? o.out.data() : nullptr, op.out_size, o.out_len);
  bench.driver.Pump(bench.modbus());
  bench.link.set_fault(nullptr);
  bench.link.set_tamper(nullptr);
  const auto& requests = bench.link.requests();
  for (std::size_t i = requests_before; i < requests.size(); ++i) {
    if (IsWrite(requests[i])) o.writes.push_back(requests[i]);
  }
  return o;
}

bool SetPointsGoUnwrappedToTheirRegister(const Outcome& o) {
  const int code = o.op->code;
  for (const auto& write : o.writes) {
    if (code == 106 || code == 110) {
      if (write.kind != smd::RequestKind::kWriteRegister ||
          write.address != (code == 106 ? 11 : 1) || o.op->payload.size() != 2 || !o.in_given) {
        return false;
      }
      std::uint16_t word;
      std::memcpy(&word, o.op->payload.data(), 2);
      if (write.values.at(0) != 10 * word) return false;
    }
    if (code == 310 && write.values.at(0) > 32767) return false;  // never negative
  }
  return true;
}

bool GuardsHold(const Outcome& o, std::size_t from) {
  for (std::size_t i = from; i < o.out.size(); ++i) {
    if (o.out[i] != kGuard) return false;
  }
  return true;
}

struct Invariant {
  const char* what;
  bool (*holds)(const Outcome&);
};

const Invariant kInvariants[] = {
    {"a refused command writes nothing",
     [](const Outcome& o) { return !(o.rc == -1 && IsRefusable(o.op->code)) || o.writes.empty(); }},
    {"a set point from a typo writes nothing",
     [](const Outcome& o) {
       const bool typo =
           o.op->code == 310 && o.in_given && o.in_len >= 0 && HasTypoSetValue(o.op->payload);
       return !typo || (o.rc == -1 && o.writes.empty());
     }},
    {"set points go unwrapped to their register only", SetPointsGoUnwrappedToTheirRegister},
    {"queries and snapshots write nothing",
     [](const Outcome& o) { return IsControl(o.op->code) || o.writes.empty(); }},
    {"no output without a buffer",
     [](const Outcome& o) { return (o.out_given && o.op->out_size > 0) || o.out[0] == kGuard; }},
    {"output never runs past the buffer",
     [](const Outcome& o) { return GuardsHold(o, o.capacity); }},
    {"801 text fits the buffer",
     [](const Outcome& o) {
       return !(o.op->code == 801 && o.rc == 0) || (o.out_len >= 0 && o.out_len <= o.op->out_size);
     }},
    {"a refused 801 leaves the buffer alone",
     [](const Outcome& o) { return !(o.op->code == 801 && o.rc == -1) || GuardsHold(o, 0); }},
    {"803 reports a pointer's size",
     [](const Outcome& o) {
       return o.op->code != 803 || o.out_len == static_cast<int>(sizeof(void*));
     }},
};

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
    const Operation op = Decode(input);
    const Outcome outcome = Call(bench, op);
    for (const Invariant& invariant : kInvariants) {
      fuzzing::Require(invariant.holds(outcome), invariant.what);
    }
    fuzzing::Require(IsResult(QueryResult(*bench.device)), "the command result is -1, 1 or 3");
  }
  for (const auto& record : bench.counter.records) {
    fuzzing::Require(record.size() == 281, "the record keeps its size");
  }
  return 0;
}
