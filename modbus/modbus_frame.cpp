#include "modbus/modbus_frame.h"

#include <algorithm>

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

// Judges a whole PDU whose length is already known to fit its function.
FrameCheck CheckPdu(const ModbusRequest& request, const std::uint8_t* pdu, std::size_t frame) {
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
  FrameCheck check;
  check.verdict = Verdict::kAnswer;
  check.length = frame;
  ModbusAnswer& answer = check.answer;
  switch (request.kind) {
    case RequestKind::kReadBits:
      if (pdu[1] != AnswerDataBytes(request)) return foreign;
      for (int i = 0; i < request.count; ++i) {
        answer.bits.push_back(static_cast<std::uint8_t>(pdu[2 + i / 8] >> (i % 8) & 1));
      }
      return check;
    case RequestKind::kReadRegisters:
      if (pdu[1] != AnswerDataBytes(request)) return foreign;
      for (int i = 0; i < request.count; ++i) answer.words.push_back(Word(pdu + 2 + 2 * i));
      return check;
    default:
      break;
  }
  // A write's echo: the address must be the one written; the value or
  // quantity goes to the device, which judges whether it confirms the write.
  if (Word(pdu + 1) != request.address) return foreign;
  const std::uint16_t echoed = Word(pdu + 3);
  if (request.kind == RequestKind::kWriteBit) {
    answer.words = {echoed == kCoilOn    ? std::uint16_t{1}
                    : echoed == kCoilOff ? std::uint16_t{0}
                                         : kCoilEchoNeither};
  } else if (request.kind == RequestKind::kWriteRegister) {
    answer.words = {echoed};
  } else {
    answer.words = {function, echoed};
  }
  return check;
}

FrameCheck CheckRtu(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size) {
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
  return CheckPdu(sent.request, bytes + 1, frame);
}

FrameCheck CheckTcp(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size) {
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
  return CheckPdu(sent.request, bytes + kMbapLength, frame);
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

std::vector<std::uint8_t> RequestPdu(const ModbusRequest& r) {
  const std::uint8_t function = FunctionCode(r.kind);
  switch (r.kind) {
    case RequestKind::kReadBits:
    case RequestKind::kReadRegisters: {
      const int limit = r.kind == RequestKind::kReadBits ? kMaxReadBits : kMaxReadRegisters;
      if (!InAddressSpace(r.address, r.count) || r.count > limit) return {};
      return {function, High(r.address), Low(r.address), High(r.count), Low(r.count)};
    }
    case RequestKind::kWriteBit:
    case RequestKind::kWriteRegister: {
      if (!InAddressSpace(r.address, 1) || r.values.empty()) return {};
      std::uint16_t value = r.values[0];
      if (r.kind == RequestKind::kWriteBit) value = value != 0 ? kCoilOn : kCoilOff;
      return {function, High(r.address), Low(r.address), High(value), Low(value)};
    }
    case RequestKind::kWriteRegisters: {
      if (!InAddressSpace(r.address, r.count) || r.count > kMaxWriteRegisters ||
          r.values.size() < static_cast<std::size_t>(r.count)) {
        return {};
      }
      std::vector<std::uint8_t> pdu{function,      High(r.address), Low(r.address),
                                    High(r.count), Low(r.count),    Low(2 * r.count)};
      for (int i = 0; i < r.count; ++i)
        pdu.insert(pdu.end(), {High(r.values[i]), Low(r.values[i])});
      return pdu;
    }
  }
  return {};
}

std::vector<std::uint8_t> TcpAdu(std::uint16_t transaction, std::uint8_t unit,
                                 const std::vector<std::uint8_t>& pdu) {
  const int length = static_cast<int>(pdu.size()) + 1;
  std::vector<std::uint8_t> adu(kMbapLength + pdu.size());
  const std::uint8_t header[kMbapLength] = {High(transaction), Low(transaction), 0,   0,
                                            High(length),      Low(length),      unit};
  std::copy(header, header + kMbapLength, adu.begin());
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

FrameCheck CheckAnswer(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size) {
  return sent.framing == Framing::kRtu ? CheckRtu(sent, bytes, size) : CheckTcp(sent, bytes, size);
}

}  // namespace smd
