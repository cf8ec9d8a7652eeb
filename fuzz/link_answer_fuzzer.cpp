// Any bytes as the answer to a request, cut into reads of any size, through
// the link's own answer reader and frame checks. Whatever the bytes, what is
// taken as the answer is a whole frame that came on the line and belongs to
// the request: its transaction id, protocol id, unit id and length (TCP),
// its slave and CRC (RTU), its function and byte count or echoed address.
// So no record holds a byte that was not in the answer to its own request,
// and no write is confirmed by a frame that was not its echo.
//
// Input: a byte choosing framing, request kind and whether an earlier
// request's late answer is expected; a byte for the count; a byte for the
// size of each read (0: everything at once); then the bytes received.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "modbus/answer_reader.h"
#include "modbus/modbus_frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUnit = 0x11;
constexpr std::uint16_t kTransaction = 0x0102;
constexpr int kAddress = 0x0100;
constexpr int kMostValues = 40;  // enough for every byte-count case, cheap to build

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

smd::ModbusRequest RequestOf(std::uint8_t choice, std::uint8_t count_byte) {
  const int count = 1 + count_byte % kMostValues;
  smd::ModbusRequest request;
  request.kind = static_cast<smd::RequestKind>((choice >> 1) % 5);
  request.address = kAddress;
  request.count = count;
  switch (request.kind) {
    case smd::RequestKind::kWriteBit:
      request.count = 1;
      request.values = {static_cast<std::uint16_t>(count_byte & 1)};
      break;
    case smd::RequestKind::kWriteRegister:
      request.count = 1;
      request.values = {static_cast<std::uint16_t>(count_byte * 257)};
      break;
    case smd::RequestKind::kWriteRegisters:
      for (int i = 0; i < count; ++i) request.values.push_back(static_cast<std::uint16_t>(i));
      break;
    default:
      break;
  }
  return request;
}

// The frame around the PDU, as it came: the PDU's first byte and length.
struct Framed {
  const std::uint8_t* pdu;
  std::size_t pdu_length;
};

Framed CheckEnvelope(const smd::SentRequest& sent, const Bytes& frame) {
  if (sent.framing == smd::Framing::kTcp) {
    Require(frame.size() > smd::kMbapLength, "a TCP frame holds a PDU");
    Require((frame[0] << 8 | frame[1]) == sent.transaction, "the request's transaction id");
    Require(frame[2] == 0 && frame[3] == 0, "protocol id 0");
    Require(static_cast<std::size_t>(frame[4] << 8 | frame[5]) == frame.size() - 6,
            "the MBAP length is the frame's");
    Require(frame[6] == sent.unit, "the request's unit id");
    return {frame.data() + smd::kMbapLength, frame.size() - smd::kMbapLength};
  }
  Require(frame.size() >= 4, "an RTU frame holds a PDU and a CRC");
  Require(frame[0] == sent.unit, "the request's slave");
  const std::uint16_t crc = smd::Crc16(frame.data(), frame.size() - 2);
  Require(frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8),
          "the CRC matches");
  return {frame.data() + 1, frame.size() - 3};
}

void CheckRead(const smd::ModbusRequest& request, const smd::ModbusAnswer& answer, Framed pdu) {
  const bool bits = request.kind == smd::RequestKind::kReadBits;
  const std::size_t data = bits ? (request.count + 7) / 8 : 2 * request.count;
  Require(pdu.pdu[0] == smd::FunctionCode(request.kind), "the read's function");
  Require(pdu.pdu_length == 2 + data && pdu.pdu[1] == data, "the byte count the read asks for");
  const std::uint8_t* values = pdu.pdu + 2;
  for (int i = 0; i < request.count; ++i) {
    if (bits) {
      Require(answer.bits.size() == static_cast<std::size_t>(request.count), "one bit per coil");
      Require(answer.bits[i] == ((values[i / 8] >> (i % 8)) & 1), "each coil from the frame");
    } else {
      Require(answer.words.size() == static_cast<std::size_t>(request.count), "a word each");
      Require(answer.words[i] == (values[2 * i] << 8 | values[2 * i + 1]),
              "each register from the frame");
    }
  }
}

// What the device takes as the confirmation of `request`.
std::vector<std::uint16_t> Confirmation(const smd::ModbusRequest& request) {
  if (request.kind == smd::RequestKind::kWriteBit) {
    return {static_cast<std::uint16_t>(request.values[0] != 0 ? 1 : 0)};
  }
  if (request.kind == smd::RequestKind::kWriteRegister) return {request.values[0]};
  return {smd::FunctionCode(request.kind), static_cast<std::uint16_t>(request.count)};
}

void CheckWrite(const smd::ModbusRequest& request, const smd::ModbusAnswer& answer, Framed pdu) {
  Require(pdu.pdu_length == 5, "an echo is five bytes");
  if (answer.words != Confirmation(request)) return;  // the device judges it failed
  const Bytes sent = smd::RequestPdu(request);
  Require(std::equal(pdu.pdu, pdu.pdu + 5, sent.begin()), "a confirmation is the echo");
}

void CheckTaken(const smd::SentRequest& sent, const smd::AnswerReader& reader, const Bytes& input) {
  const Bytes& frame = reader.answer_frame();
  Require(std::search(input.begin(), input.end(), frame.begin(), frame.end()) != input.end(),
          "the frame taken came on the line");
  const Framed pdu = CheckEnvelope(sent, frame);
  const smd::FrameCheck& check = reader.answer();
  const std::uint8_t function = smd::FunctionCode(sent.request.kind);
  if (check.verdict == smd::Verdict::kException) {
    Require(pdu.pdu_length == 2 && pdu.pdu[0] == (function | smd::kExceptionFlag),
            "an exception response to the request's function");
    Require(check.exception_code == pdu.pdu[1], "the exception code from the frame");
    return;
  }
  Require(check.verdict == smd::Verdict::kAnswer, "an answer or an exception");
  const bool read = sent.request.kind == smd::RequestKind::kReadBits ||
                    sent.request.kind == smd::RequestKind::kReadRegisters;
  if (read) {
    CheckRead(sent.request, check.answer, pdu);
  } else {
    Require(pdu.pdu[0] == function && (pdu.pdu[1] << 8 | pdu.pdu[2]) == sent.request.address,
            "the echo of the request's function and address");
    CheckWrite(sent.request, check.answer, pdu);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 3;
  if (size < kHeader) return 0;
  smd::SentRequest sent;
  sent.framing = (data[0] & 1) ? smd::Framing::kTcp : smd::Framing::kRtu;
  sent.unit = kUnit;
  sent.transaction = kTransaction;
  sent.request = RequestOf(data[0], data[1]);
  Require(!smd::RequestPdu(sent.request).empty(), "the fuzzer's request can be sent");
  std::optional<std::uint16_t> late;
  if (data[0] & 0x10) late = static_cast<std::uint16_t>(kTransaction - 1);
  const std::size_t cut = data[2] == 0 ? size : data[2];
  const Bytes input(data + kHeader, data + size);

  smd::AnswerReader reader(sent, late);
  for (std::size_t at = 0; at < input.size(); at += cut) {
    const std::size_t n = std::min(cut, input.size() - at);
    if (reader.Take(input.data() + at, n) != smd::AnswerReader::Step::kAnswered) continue;
    Require(reader.trailing() < n, "what follows the answer was in the same read");
    CheckTaken(sent, reader, input);
    break;
  }
  return 0;
}
