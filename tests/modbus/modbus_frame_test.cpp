// The host's own Modbus framing, as pure functions: the CRC against
// published frames, requests laid out as the protocol lays them, and the
// verdict on received bytes: the answer to the request sent, an exception,
// a frame to skip, or bytes that cannot be framed.
#include "modbus/modbus_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/answer_reader.h"

namespace smd {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The TCP frames written out by hand below begin with 1, 2, which is kTransaction high byte first,
// so the constant and those bytes must change together. Its two bytes differ, so a swapped order
// would show.
constexpr std::uint8_t kUnit = 0x11;
constexpr std::uint16_t kTransaction = 0x0102;

// Appends the CRC low byte first: 0x0A84 goes on as 0x84, 0x0A. It uses the very Crc16 under test,
// so a wrong CRC would agree with itself in the RTU frames built here; only the literal sums in
// Crc16MatchesPublishedFrames would catch it.
Bytes WithCrc(Bytes frame) {
  const std::uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The context a received frame is judged against. The transaction id is filled in for RTU too,
// though an RTU frame has no field to compare it with.
SentRequest Sent(Framing framing, const ModbusRequest& request) {
  return {framing, kUnit, kTransaction, request};
}

// Shared requests. Ten coils do not fill two bytes, so their answer has spare bits, and 0x0100 has
// unequal halves, so an address with its bytes swapped would not match.
const ModbusRequest kReadTwo{RequestKind::kReadRegisters, 0x6B, 2, {}};
const ModbusRequest kReadTenCoils{RequestKind::kReadBits, 0x13, 10, {}};
const ModbusRequest kCoilOn{RequestKind::kWriteBit, 0xAC, 1, {1}};
const ModbusRequest kWriteThree{RequestKind::kWriteRegisters, 0x0100, 3, {1, 2, 3}};

TEST(ModbusFrameTest, Crc16MatchesPublishedFrames) {
  struct Case {
    Bytes frame;
    std::uint16_t crc;  // as a number; it goes out low byte first
  };
  const Case kCases[] = {
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84},
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
      {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x8776},
      {{0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00}, 0x8B4E},
  };
  for (const Case& c : kCases) EXPECT_EQ(Crc16(c.frame.data(), c.frame.size()), c.crc);
}

TEST(ModbusFrameTest, RequestsAreLaidOutAsTheProtocolSaysOrRefused) {
  struct Case {
    const char* name;
    ModbusRequest request;
    Bytes pdu;  // empty: refused
  };
  // The refused cases sit just past a limit: 2000 coils or 125 registers in a read, 123 registers
  // in a write. One register at 0xFFFF is accepted as the last address, while two from there would
  // need 0x10000. A write is also refused when it has fewer values than its count, as with two
  // values for three registers. In the accepted "registers" case the byte count is 6, two for each
  // of three registers.
  const Case kCases[] = {
      {"read coils", kReadTenCoils, {0x01, 0x00, 0x13, 0x00, 0x0A}},
      {"read registers", kReadTwo, {0x03, 0x00, 0x6B, 0x00, 0x02}},
      {"coil on", kCoilOn, {0x05, 0x00, 0xAC, 0xFF, 0x00}},
      {"coil on from any non-zero", {RequestKind::kWriteBit, 1, 1, {7}}, {0x05, 0, 1, 0xFF, 0}},
      {"coil off", {RequestKind::kWriteBit, 1, 1, {0}}, {0x05, 0x00, 0x01, 0x00, 0x00}},
      {"one register",
       {RequestKind::kWriteRegister, 0xFFFF, 1, {0xABCD}},
       {6, 0xFF, 0xFF, 0xAB, 0xCD}},
      {"registers", kWriteThree, {0x10, 0x01, 0x00, 0x00, 0x03, 0x06, 0, 1, 0, 2, 0, 3}},
      {"no coils", {RequestKind::kReadBits, 0, 0, {}}, {}},
      {"2001 coils", {RequestKind::kReadBits, 0, 2001, {}}, {}},
      {"126 registers", {RequestKind::kReadRegisters, 0, 126, {}}, {}},
      {"past the address space", {RequestKind::kReadRegisters, 0xFFFF, 2, {}}, {}},
      {"negative address", {RequestKind::kReadRegisters, -1, 1, {}}, {}},
      {"coil without a value", {RequestKind::kWriteBit, 1, 1, {}}, {}},
      {"values missing", {RequestKind::kWriteRegisters, 1, 3, {1, 2}}, {}},
      {"124 registers written",
       {RequestKind::kWriteRegisters, 0, 124, std::vector<std::uint16_t>(124)},
       {}},
  };
  // A refusal shows only as an empty PDU, so a caller has to test for that before framing it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RequestPdu(c.request), c.pdu);
  }
  // The length field is 6: the unit byte plus the five PDU bytes. The transaction, protocol and
  // length fields before it are not counted.
  EXPECT_EQ(TcpAdu(0xBEEF, 7, {0x03, 0x00, 0x6B, 0x00, 0x02}),
            (Bytes{0xBE, 0xEF, 0x00, 0x00, 0x00, 0x06, 0x07, 0x03, 0x00, 0x6B, 0x00, 0x02}));
}

// One received buffer and what must be made of it. An answer or an exception has no rejection
// kind; a foreign or broken frame has one, and its words stay empty.
struct VerdictCase {
  const char* name;
  Framing framing;
  ModbusRequest request;
  Bytes bytes;
  Verdict verdict;
  LinkErrorKind rejection;
  std::vector<std::uint16_t> words;  // kAnswer of a register read or a write
};

// The TCP counterpart of WithCrc: the header goes in front and no checksum follows. The header
// layout itself is pinned by the literal bytes in the request test above.
Bytes Tcp(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
  return TcpAdu(transaction, unit, pdu);
}

// Byte count 4 for two registers, high byte first, giving 0x1234 and 0x5678.
const Bytes kTwoWords{0x03, 0x04, 0x12, 0x34, 0x56, 0x78};

TEST(ModbusFrameTest, OnlyTheAnswerToTheRequestSentIsTaken) {
  const LinkErrorKind kNone = LinkErrorKind::kNone;
  const LinkErrorKind kBad = LinkErrorKind::kBadFrame;
  // kForeign is for a frame that can be measured but does not belong to the request: three
  // registers for two is still framed by its own byte count of 6. kBroken is for bytes whose
  // framing fails, such as a function code that gives no length. A coil echo is matched by its
  // address, not its value, so an "off" echo to an "on" request is still an answer and the words
  // carry the difference. For kTwoWords' shape the TCP length must be 7 (unit, function, byte
  // count, four data bytes), hence 9 and 6 are both broken.
  const std::vector<VerdictCase> cases = {
      {"RTU answer",
       Framing::kRtu,
       kReadTwo,
       WithCrc({kUnit, 3, 4, 0x12, 0x34, 0x56, 0x78}),
       Verdict::kAnswer,
       kNone,
       {0x1234, 0x5678}},
      {"RTU CRC wrong",
       Framing::kRtu,
       kReadTwo,
       {kUnit, 3, 4, 0x12, 0x34, 0x56, 0x78, 0, 0},
       Verdict::kBroken,
       LinkErrorKind::kCrc,
       {}},
      {"RTU other slave",
       Framing::kRtu,
       kReadTwo,
       WithCrc({kUnit + 1, 3, 4, 1, 2, 3, 4}),
       Verdict::kForeign,
       LinkErrorKind::kWrongSlave,
       {}},
      {"RTU three registers for two",
       Framing::kRtu,
       kReadTwo,
       WithCrc({kUnit, 3, 6, 0, 1, 0, 2, 0, 3}),
       Verdict::kForeign,
       kBad,
       {}},
      {"RTU input registers for holding",
       Framing::kRtu,
       kReadTwo,
       WithCrc({kUnit, 4, 4, 0, 1, 0, 2}),
       Verdict::kForeign,
       kBad,
       {}},
      {"RTU function no answer has",
       Framing::kRtu,
       kReadTwo,
       WithCrc({kUnit, 0x2B, 0x0E, 1}),
       Verdict::kBroken,
       kBad,
       {}},
      {"RTU exception",
       Framing::kRtu,
       kReadTwo,
       WithCrc({kUnit, 0x83, 0x02}),
       Verdict::kException,
       kNone,
       {}},
      {"RTU exception to another function",
       Framing::kRtu,
       kReadTwo,
       WithCrc({kUnit, 0x81, 0x02}),
       Verdict::kForeign,
       kBad,
       {}},
      {"RTU coil echo on",
       Framing::kRtu,
       kCoilOn,
       WithCrc({kUnit, 5, 0, 0xAC, 0xFF, 0}),
       Verdict::kAnswer,
       kNone,
       {1}},
      {"RTU coil echo off",
       Framing::kRtu,
       kCoilOn,
       WithCrc({kUnit, 5, 0, 0xAC, 0, 0}),
       Verdict::kAnswer,
       kNone,
       {0}},
      {"RTU coil echo neither",
       Framing::kRtu,
       kCoilOn,
       WithCrc({kUnit, 5, 0, 0xAC, 0x12, 0x34}),
       Verdict::kAnswer,
       kNone,
       {kCoilEchoNeither}},
      {"RTU coil echo of another coil",
       Framing::kRtu,
       kCoilOn,
       WithCrc({kUnit, 5, 0, 0xAD, 0xFF, 0}),
       Verdict::kForeign,
       kBad,
       {}},
      {"RTU registers echo",
       Framing::kRtu,
       kWriteThree,
       WithCrc({kUnit, 0x10, 1, 0, 0, 3}),
       Verdict::kAnswer,
       kNone,
       {16, 3}},
      {"TCP answer",
       Framing::kTcp,
       kReadTwo,
       Tcp(kTransaction, kUnit, kTwoWords),
       Verdict::kAnswer,
       kNone,
       {0x1234, 0x5678}},
      {"TCP other transaction",
       Framing::kTcp,
       kReadTwo,
       Tcp(kTransaction + 1, kUnit, kTwoWords),
       Verdict::kForeign,
       kBad,
       {}},
      {"TCP other unit",
       Framing::kTcp,
       kReadTwo,
       Tcp(kTransaction, kUnit + 1, kTwoWords),
       Verdict::kForeign,
       LinkErrorKind::kWrongSlave,
       {}},
      {"TCP protocol 1",
       Framing::kTcp,
       kReadTwo,
       {1, 2, 0, 1, 0, 7, kUnit, 3, 4, 1, 2, 3, 4},
       Verdict::kBroken,
       kBad,
       {}},
      {"TCP length 1",
       Framing::kTcp,
       kReadTwo,
       {1, 2, 0, 0, 0, 1, kUnit, 3, 4, 1, 2, 3, 4},
       Verdict::kBroken,
       kBad,
       {}},
      {"TCP length 300",
       Framing::kTcp,
       kReadTwo,
       {1, 2, 0, 0, 1, 44, kUnit, 3, 4, 1, 2, 3, 4},
       Verdict::kBroken,
       kBad,
       {}},
      // Told from the byte count, before the bytes the length promises.
      {"TCP length longer than the PDU",
       Framing::kTcp,
       kReadTwo,
       {1, 2, 0, 0, 0, 9, kUnit, 3, 4},
       Verdict::kBroken,
       kBad,
       {}},
      {"TCP length shorter than the PDU",
       Framing::kTcp,
       kReadTwo,
       {1, 2, 0, 0, 0, 6, kUnit, 3, 4},
       Verdict::kBroken,
       kBad,
       {}},
      {"TCP exception",
       Framing::kTcp,
       kReadTwo,
       Tcp(kTransaction, kUnit, {0x83, 0x0B}),
       Verdict::kException,
       kNone,
       {}},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameCheck check =
        CheckAnswer(Sent(c.framing, c.request), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.rejection, c.rejection);
    // These buffers hold exactly one frame, so the length must cover all of it. For kBroken no
    // length is promised, and callers should not rely on one.
    if (c.verdict != Verdict::kBroken) {
      EXPECT_EQ(check.length, c.bytes.size());
    }
    // Compared for rejected frames too, so register values from a foreign frame cannot leak into
    // the answer.
    EXPECT_EQ(check.answer.words, c.words);
  }
}

TEST(ModbusFrameTest, CoilsAreUnpackedLowBitFirst) {
  // The first data byte reads the same from either end; the second one proves the order. Low bit
  // first its two used bits are 0, 1, where high bit first would give 0, 0. The other six bits are
  // padding and must not appear among the ten results.
  const Bytes frame = WithCrc({kUnit, 0x01, 0x02, 0b10100101, 0b00000010});
  const FrameCheck check =
      CheckAnswer(Sent(Framing::kRtu, kReadTenCoils), frame.data(), frame.size());
  ASSERT_EQ(check.verdict, Verdict::kAnswer);
  EXPECT_EQ(check.answer.bits, (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 0, 1}));
}

TEST(ModbusFrameTest, AFrameIsNotJudgedBeforeItsLastByte) {
  struct Case {
    const char* name;
    Framing framing;
    ModbusRequest request;
    Bytes whole;
  };
  // All of these are well formed. A frame that contradicts itself may be judged earlier, as the
  // TCP length cases above are.
  const Case kCases[] = {
      {"RTU registers", Framing::kRtu, kReadTwo, WithCrc({kUnit, 3, 4, 0x12, 0x34, 0x56, 0x78})},
      {"RTU coils", Framing::kRtu, kReadTenCoils, WithCrc({kUnit, 1, 2, 0xFF, 0x03})},
      {"RTU echo", Framing::kRtu, kWriteThree, WithCrc({kUnit, 0x10, 1, 0, 0, 3})},
      {"RTU exception", Framing::kRtu, kReadTwo, WithCrc({kUnit, 0x83, 4})},
      {"TCP registers", Framing::kTcp, kReadTwo, Tcp(kTransaction, kUnit, kTwoWords)},
      {"TCP exception", Framing::kTcp, kCoilOn, Tcp(kTransaction, kUnit, {0x85, 1})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SentRequest sent = Sent(c.framing, c.request);
    // Tries all the proper prefixes, the empty one included: for the nine-byte RTU register
    // answer, sizes 0 to 8. A verdict given early would mistake a slow answer for a bad one.
    for (std::size_t size = 0; size < c.whole.size(); ++size) {
      EXPECT_EQ(CheckAnswer(sent, c.whole.data(), size).verdict, Verdict::kIncomplete) << size;
    }
    const FrameCheck check = CheckAnswer(sent, c.whole.data(), c.whole.size());
    // The cases mix answers and exceptions, so this asks only that some verdict is reached.
    EXPECT_NE(check.verdict, Verdict::kIncomplete);
    EXPECT_EQ(check.length, c.whole.size());
  }
}

// The same bytes give the same outcome however the reads cut them.
TEST(AnswerReaderTest, SkipsFramesThatAreNotTheAnswerInAnyCutOfTheStream) {
  const SentRequest sent = Sent(Framing::kTcp, kReadTwo);
  // The id of the request that failed just before this one. The reader is told it so that it can
  // drop that answer without recording a rejection.
  const std::uint16_t late = kTransaction - 1;
  struct Case {
    const char* name;
    Bytes stream;
    LinkErrorKind first_rejection;
  };
  // The three frames are 13 bytes long and differ in their register values, so taking the wrong
  // one would show in the words.
  const Bytes answer = Tcp(kTransaction, kUnit, kTwoWords);
  const Bytes late_answer = Tcp(late, kUnit, {0x03, 0x04, 9, 9, 9, 9});
  const Bytes other = Tcp(kTransaction + 7, kUnit, {0x03, 0x04, 8, 8, 8, 8});
  const Case kCases[] = {
      {"the answer alone", answer, LinkErrorKind::kNone},
      // Its failure was counted already.
      {"after the failed request's late answer", Joined({late_answer, answer}),
       LinkErrorKind::kNone},
      {"after a stranger", Joined({other, late_answer, answer}), LinkErrorKind::kBadFrame},
  };
  for (const Case& c : kCases) {
    // Reads of 1 byte split every field; reads of 5 end inside the 7-byte header and never on the
    // boundary between two 13-byte frames; the last size hands over the whole stream at once.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{5}, c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(cut));
      AnswerReader reader(sent, late);
      AnswerReader::Step step = AnswerReader::Step::kMore;
      for (std::size_t at = 0; at < c.stream.size() && step == AnswerReader::Step::kMore;
           at += cut) {
        // The last read may be short: 13 bytes in fives are taken as 5, 5 and 3. Without the
        // minimum it would run past the end of the stream.
        step = reader.Take(c.stream.data() + at, std::min(cut, c.stream.size() - at));
      }
      ASSERT_EQ(step, AnswerReader::Step::kAnswered);
      EXPECT_EQ(reader.answer().answer.words, (std::vector<std::uint16_t>{0x1234, 0x5678}));
      // Only the answer's own bytes are kept, without the frames skipped before it.
      EXPECT_EQ(reader.answer_frame(), answer);
      // With a stranger followed by the late answer, the stranger's kind must survive the skip
      // that comes after it.
      EXPECT_EQ(reader.first_rejection(), c.first_rejection);
      EXPECT_EQ(reader.trailing(), 0u);
    }
  }
}

TEST(AnswerReaderTest, BytesThatCannotBeFramedAskForAResync) {
  // No late id is given: RTU frames carry none to recognise an earlier answer by.
  AnswerReader reader(Sent(Framing::kRtu, kReadTwo), std::nullopt);
  // Function 0x2B gives the reader no length to wait for, so it asks for a resync at once instead
  // of for more bytes.
  const Bytes noise{kUnit, 0x2B, 0x00};
  EXPECT_EQ(reader.Take(noise.data(), noise.size()), AnswerReader::Step::kResync);
  // The noise must be gone, or the next bytes would be appended to it and the good answer misread.
  EXPECT_FALSE(reader.holds_partial());
  // Framing starts afresh with the next bytes.
  const Bytes answer = WithCrc({kUnit, 3, 4, 0x12, 0x34, 0x56, 0x78});
  // Nine bytes of answer and two more in one read: the reader stops at the end of the answer and
  // reports the rest as trailing.
  const Bytes with_tail = Joined({answer, {0x00, 0x01}});
  EXPECT_EQ(reader.Take(with_tail.data(), with_tail.size()), AnswerReader::Step::kAnswered);
  // The rejection from before the resync is still remembered after a good answer, so the noise can
  // be accounted for.
  EXPECT_EQ(reader.first_rejection(), LinkErrorKind::kBadFrame);
  EXPECT_EQ(reader.trailing(), 2u);
}

}  // namespace
}  // namespace smd
