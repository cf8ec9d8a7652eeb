#include "modbus/modbus_frame.h"

#include <algorithm>
#include <utility>

namespace smd {

namespace {

// The PDU of every answer a master can meet is at most 253 bytes; an MBAP
// length counts the unit id and the PDU.
constexpr std::size_t kMaxPdu = 253;
constexpr std::size_t kMinMbapLength = 2;  // unit id and a function code
constexpr std::size_t kRtuFraming = 3;     // slave address before, CRC after the PDU

std::uint8_t High(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }
std::uint8_t Low(int value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint16_t Word(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

bool InAddressSpace(int address, int count) {
  return address >= 0 && count >= 1 && address <= kMaxAddress &&
         static_cast<long>(address) + count - 1 <= kMaxAddress;
}

bool IsRead(std::uint8_t function) {
  return function == kReadCoils || function == kReadDiscreteInputs ||
         function == kReadHoldingRegisters || function == kReadInputRegisters;
}

bool IsEcho(std::uint8_t function) {
  return function == kWriteSingleCoil || function == kWriteSingleRegister ||
         function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
}

// How long the PDU that starts with `pdu` is, by its own function code and
// byte count; 0 when that cannot be told (an unknown function), and
// `known` false while too few bytes are there to tell.
std::size_t PduLength(const std::uint8_t* pdu, std::size_t available, bool& known) {
  known = available >= 1;
  if (!known) return 0;
  const std::uint8_t function = pdu[0];
  if (function & kExceptionFlag) return kExceptionPduLength;
  if (IsEcho(function)) return kAddressAndWordPduLength;
  if (!IsRead(function)) return 0;
  known = available >= kReadAnswerHeadLength;
  return known ? kReadAnswerHeadLength + pdu[1] : 0;
}

std::size_t AnswerDataBytes(const ModbusRequest& request) {
  const auto count = static_cast<std::size_t>(request.count);
  return request.kind == RequestKind::kReadBits ? (count + 7) / 8 : 2 * count;
}

FrameCheck Rejected(Verdict verdict, std::size_t length, LinkErrorKind why) {
  FrameCheck check;
  check.verdict = verdict;
  check.length = length;
  check.rejection = why;
  return check;
}

// Lays a read's values out as the device expects them: one byte per coil,
// or the registers as words.
void LayReadValues(const ModbusRequest& request, const std::uint8_t* data, ModbusAnswer& values) {
  const auto count = static_cast<std::size_t>(request.count);
  if (request.kind == RequestKind::kReadBits) {
    values.bits.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      values.bits[i] = static_cast<std::uint8_t>(data[i / 8] >> (i % 8) & 1);
    }
    return;
  }
  values.words.resize(count);
  for (std::size_t i = 0; i < count; ++i) values.words[i] = Word(data + 2 * i);
}

// A write's echo as the device takes it (see ModbusAnswer).
void LayEcho(const ModbusRequest& request, std::uint16_t echoed, ModbusAnswer& values) {
  if (request.kind == RequestKind::kWriteBit) {
    values.words.assign(1, echoed == kCoilOn    ? std::uint16_t{1}
                           : echoed == kCoilOff ? std::uint16_t{0}
                                                : kCoilEchoNeither);
  } else if (request.kind == RequestKind::kWriteRegister) {
    values.words.assign(1, echoed);
  } else {
    values.words.assign({FunctionCode(request.kind), echoed});
  }
}

// Judges a whole PDU whose length is already known to fit its function;
// an answer's values go to `values`.
FrameCheck CheckPdu(const ModbusRequest& request, const std::uint8_t* pdu, std::size_t frame,
                    ModbusAnswer& values) {
  const std::uint8_t function = FunctionCode(request.kind);
  if (pdu[0] == (function | kExceptionFlag)) {
    FrameCheck check;
    check.verdict = Verdict::kException;
    check.length = frame;
    check.exception_code = pdu[1];
    return check;
  }
  const FrameCheck foreign = Rejected(Verdict::kForeign, frame, LinkErrorKind::kBadFrame);
  if (pdu[0] != function) return foreign;
  const bool read =
      request.kind == RequestKind::kReadBits || request.kind == RequestKind::kReadRegisters;
  if (read && pdu[1] != AnswerDataBytes(request)) return foreign;
  // A write's echo: the address must be the one written; the value or
  // quantity goes to the device, which judges whether it confirms the write.
  if (!read && Word(pdu + 1) != request.address) return foreign;
  values.bits.clear();
  values.words.clear();
  if (read) {
    LayReadValues(request, pdu + 2, values);
  } else {
    LayEcho(request, Word(pdu + 3), values);
  }
  FrameCheck check;
  check.verdict = Verdict::kAnswer;
  check.length = frame;
  return check;
}

FrameCheck CheckRtu(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size,
                    ModbusAnswer& values) {
  bool known = false;
  const std::size_t pdu = size >= 1 ? PduLength(bytes + 1, size - 1, known) : 0;
  if (!known) return {};
  if (pdu == 0) return Rejected(Verdict::kBroken, size, LinkErrorKind::kBadFrame);
  const std::size_t frame = pdu + kRtuFraming;
  if (size < frame) return {};
  const auto crc = static_cast<std::uint16_t>(bytes[frame - 1] << 8 | bytes[frame - 2]);
  // A CRC that does not match may mean the length was read from a corrupt
  // byte: where this frame ends is not known.
  if (Crc16(bytes, frame - 2) != crc) return Rejected(Verdict::kBroken, size, LinkErrorKind::kCrc);
  if (bytes[0] != sent.unit) return Rejected(Verdict::kForeign, frame, LinkErrorKind::kWrongSlave);
  return CheckPdu(sent.request, bytes + 1, frame, values);
}

FrameCheck CheckTcp(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size,
                    ModbusAnswer& values) {
  if (size < kMbapLength) return {};
  const std::uint16_t transaction = Word(bytes);
  const std::uint16_t protocol = Word(bytes + 2);
  const std::size_t length = Word(bytes + 4);
  const FrameCheck broken = Rejected(Verdict::kBroken, size, LinkErrorKind::kBadFrame);
  if (protocol != 0 || length < kMinMbapLength || length > kMaxPdu + 1) return broken;
  bool known = false;
  const std::size_t pdu = PduLength(bytes + kMbapLength, size - kMbapLength, known);
  if (!known) return {};
  // The MBAP length must be what the PDU says of itself, or the stream's
  // framing cannot be trusted from here on.
  if (pdu == 0 || pdu + 1 != length) return broken;
  const std::size_t frame = kMbapLength + pdu;
  if (size < frame) return {};
  if (transaction != sent.transaction) {
    FrameCheck check = Rejected(Verdict::kForeign, frame, LinkErrorKind::kBadFrame);
    check.has_transaction = true;
    check.transaction = transaction;
    return check;
  }
  if (bytes[kMbapLength - 1] != sent.unit) {
    return Rejected(Verdict::kForeign, frame, LinkErrorKind::kWrongSlave);
  }
  return CheckPdu(sent.request, bytes + kMbapLength, frame, values);
}

}  // namespace

std::uint8_t FunctionCode(RequestKind kind) {
  switch (kind) {
    case RequestKind::kReadBits:
      return kReadCoils;
    case RequestKind::kReadRegisters:
      return kReadHoldingRegisters;
    case RequestKind::kWriteBit:
      return kWriteSingleCoil;
    case RequestKind::kWriteRegister:
      return kWriteSingleRegister;
    case RequestKind::kWriteRegisters:
      return kWriteMultipleRegisters;
  }
  return 0;
}

bool AppendRequestPdu(const ModbusRequest& r, std::vector<std::uint8_t>& out) {
  const std::uint8_t function = FunctionCode(r.kind);
  switch (r.kind) {
    case RequestKind::kReadBits:
    case RequestKind::kReadRegisters: {
      const int limit = r.kind == RequestKind::kReadBits ? kMaxReadBits : kMaxReadRegisters;
      if (!InAddressSpace(r.address, r.count) || r.count > limit) return false;
      out.insert(out.end(),
                 {function, High(r.address), Low(r.address), High(r.count), Low(r.count)});
      return true;
    }
    case RequestKind::kWriteBit:
    case RequestKind::kWriteRegister: {
      if (!InAddressSpace(r.address, 1) || r.values.empty()) return false;
      std::uint16_t value = r.values[0];
      if (r.kind == RequestKind::kWriteBit) value = value != 0 ? kCoilOn : kCoilOff;
      out.insert(out.end(), {function, High(r.address), Low(r.address), High(value), Low(value)});
      return true;
    }
    case RequestKind::kWriteRegisters: {
      if (!InAddressSpace(r.address, r.count) || r.count > kMaxWriteRegisters ||
          r.values.size() < static_cast<std::size_t>(r.count)) {
        return false;
      }
      out.insert(out.end(), {function, High(r.address), Low(r.address), High(r.count), Low(r.count),
                             Low(2 * r.count)});
      for (int i = 0; i < r.count; ++i)
        out.insert(out.end(), {High(r.values[i]), Low(r.values[i])});
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> RequestPdu(const ModbusRequest& request) {
  std::vector<std::uint8_t> pdu;
  AppendRequestPdu(request, pdu);
  return pdu;
}

void WriteMbapHeader(std::uint16_t transaction, std::uint8_t unit, std::size_t pdu_size,
                     std::uint8_t* header) {
  const int length = static_cast<int>(pdu_size) + 1;
  const std::uint8_t mbap[kMbapLength] = {High(transaction), Low(transaction), 0,   0,
                                          High(length),      Low(length),      unit};
  std::copy(mbap, mbap + kMbapLength, header);
}

std::vector<std::uint8_t> TcpAdu(std::uint16_t transaction, std::uint8_t unit,
                                 const std::vector<std::uint8_t>& pdu) {
  std::vector<std::uint8_t> adu(kMbapLength + pdu.size());
  WriteMbapHeader(transaction, unit, pdu.size(), adu.data());
  std::copy(pdu.begin(), pdu.end(), adu.begin() + kMbapLength);
  return adu;
}

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint16_t kPolynomial = 0xA001;  // 0x8005 bit-reversed
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ kPolynomial)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

bool IsDefinedException(int code) { return (code >= 1 && code <= 8) || code == 10 || code == 11; }

FrameCheck CheckAnswerInto(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size,
                           ModbusAnswer& values) {
  return sent.framing == Framing::kRtu ? CheckRtu(sent, bytes, size, values)
                                       : CheckTcp(sent, bytes, size, values);
}

FrameCheck CheckAnswer(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size) {
  ModbusAnswer values;
  FrameCheck check = CheckAnswerInto(sent, bytes, size, values);
  check.answer = std::move(values);
  return check;
}

}  // namespace smd
