// Modbus frames as the host builds and checks them, as pure functions over
// bytes: the request's PDU and TCP ADU, the RTU CRC, and the verdict on bytes
// received: the answer to the request sent, or something else.
//
// Written here rather than taken from libmodbus: libmodbus 3.1.6 neither
// checks a TCP answer's unit id and MBAP length against the request, nor
// lets a caller bound the whole answer by one deadline, so the host frames
// and checks answers itself (see libmodbus_link.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modbus/link_error.h"
#include "modbus/modbus_link.h"
#include "modbus/protocol.h"

namespace smd {

enum class Framing { kRtu, kTcp };

// MBAP header: transaction id, protocol id, length, unit id (Modbus
// Messaging on TCP/IP Implementation Guide, 3.1.3).
inline constexpr std::size_t kMbapLength = 7;
// The largest ADUs: 256 bytes on a serial line, 260 over TCP.
inline constexpr std::size_t kMaxRtuAdu = 256;
inline constexpr std::size_t kMaxTcpAdu = 260;
// Laid into a coil write's echo when it is neither ON (FF00) nor OFF (0000):
// it matches no state the device could have asked for, so the device judges
// the command failed.
inline constexpr std::uint16_t kCoilEchoNeither = 2;

// What an answer is checked against: the request as it went out.
struct SentRequest {
  Framing framing = Framing::kRtu;
  std::uint8_t unit = 1;          // RTU slave address, TCP unit identifier
  std::uint16_t transaction = 0;  // TCP only
  ModbusRequest request;
};

std::uint8_t FunctionCode(RequestKind kind);
// The request's PDU, function code first; empty when the request breaks the
// protocol's limits (address space, quantities, values missing).
std::vector<std::uint8_t> RequestPdu(const ModbusRequest& request);
// The same PDU appended to `out`, which the link reuses from one request
// to the next; false, and `out` as it was, when the request is refused.
bool AppendRequestPdu(const ModbusRequest& request, std::vector<std::uint8_t>& out);
// The TCP ADU of `pdu`: the MBAP header, then the PDU.
std::vector<std::uint8_t> TcpAdu(std::uint16_t transaction, std::uint8_t unit,
                                 const std::vector<std::uint8_t>& pdu);
// The MBAP header of a PDU of `pdu_size` bytes, written to the kMbapLength
// bytes at `header`.
void WriteMbapHeader(std::uint16_t transaction, std::uint8_t unit, std::size_t pdu_size,
                     std::uint8_t* header);
// CRC-16 of Modbus over Serial Line (6.2.2): sent low byte first. libmodbus
// computes it for what it sends but keeps the function to itself.
std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size);
// Exception codes the Modbus Application Protocol defines (7.): 1 to 8
// (7 is kept for the older negative acknowledge), 10 and 11.
bool IsDefinedException(int code);

enum class Verdict {
  kIncomplete,  // a frame has begun; more bytes are needed to judge it
  kAnswer,      // the answer to the request
  kException,   // an exception response to the request
  kForeign,     // a whole frame, well formed in itself, that is not the answer
  kBroken,      // bytes that cannot be delimited as a frame: framing is lost
};

struct FrameCheck {
  Verdict verdict = Verdict::kIncomplete;
  // The bytes the frame takes from the start (kAnswer, kException, kForeign);
  // for kBroken, every byte given.
  std::size_t length = 0;
  // kForeign, kBroken: kBadFrame, kWrongSlave or kCrc.
  LinkErrorKind rejection = LinkErrorKind::kNone;
  int exception_code = 0;        // kException
  bool has_transaction = false;  // TCP kForeign: the frame's own transaction id
  std::uint16_t transaction = 0;
  ModbusAnswer answer;  // kAnswer, laid out as the device expects it
};

// Judges the first frame in `bytes`, which start where a frame should.
FrameCheck CheckAnswer(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size);
// The same judgement, an answer's values laid into `values` (whose storage
// is reused; untouched unless the verdict is kAnswer) and not into the
// result's `answer`: a link that reads thousands of answers a minute takes
// no heap block for each.
FrameCheck CheckAnswerInto(const SentRequest& sent, const std::uint8_t* bytes, std::size_t size,
                           ModbusAnswer& values);

}  // namespace smd
