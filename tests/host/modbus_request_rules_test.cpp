// What the Modbus server decides for a request before libmodbus answers
// it: whole frames only, the client's rights, the unit it names, whether
// that unit has values, and a write turned into the unit's command.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "host/northbound/request_rules.h"
#include "src/device/unit_map.h"
#include "src/device/ventorq_data.h"

namespace {

using smd::northbound::CheckFrame;
using smd::northbound::Decide;
using smd::northbound::Decision;
using smd::northbound::Exception;
using smd::northbound::FrameCheck;
using Bytes = std::vector<std::uint8_t>;

// A request frame: transaction 0x0102, protocol 0, the length the PDU
// gives, unit `unit`.
Bytes Frame(std::uint8_t unit, const Bytes& pdu) {
  // Modbus words go high byte first. The length counts the unit byte as well as the PDU, hence the
  // + 1: a five-byte read gives length 6 and a frame of 12 bytes. The length's high byte is fixed
  // at 0, so a PDU passed here must stay within 254 bytes for the low byte to hold it.
  Bytes frame{0x01, 0x02, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), unit};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

// A fault this pins: a request handed on before its bytes are all in (an
// out-of-bounds read in the answer), or a stream that is not Modbus TCP
// kept open.
TEST(ModbusRequestRulesTest, OnlyWholeModbusFramesAreTaken) {
  // Two input registers from address 0, 12 bytes in all. The incomplete rows that carry a valid
  // length are cut from this frame.
  const Bytes read = Frame(1, {0x04, 0, 0, 0, 2});
  struct Case {
    const char* title;
    Bytes bytes;
    FrameCheck check;
    // Compared for kComplete alone; the 0 in the other rows is filler.
    std::size_t size;
  };
  // 24 bytes in the buffer, yet the size expected back is 12, so that a caller can take off the
  // first request and keep the second.
  Bytes two = read;
  two.insert(two.end(), read.begin(), read.end());
  // The kBad rows hold seven bytes each, just the header: a wrong protocol or length has to be
  // refused at once, not waited on for more data. Length 255 would mean a PDU of 254 bytes, one
  // over Modbus's limit of 253; length 1 covers the unit byte and leaves no room for a function
  // code.
  const Case cases[] = {
      {"empty", {}, FrameCheck::kNeedMore, 0},
      {"header begun", {0x01, 0x02, 0}, FrameCheck::kNeedMore, 0},
      {"header, no PDU", Bytes(read.begin(), read.begin() + 7), FrameCheck::kNeedMore, 0},
      {"one byte short", Bytes(read.begin(), read.end() - 1), FrameCheck::kNeedMore, 0},
      {"whole", read, FrameCheck::kComplete, read.size()},
      {"two in a row: the first", two, FrameCheck::kComplete, read.size()},
      {"protocol 1", {0, 1, 0, 1, 0, 6, 1}, FrameCheck::kBad, 0},
      {"length 0", {0, 1, 0, 0, 0, 0, 1}, FrameCheck::kBad, 0},
      {"length 1: no function", {0, 1, 0, 0, 0, 1, 1}, FrameCheck::kBad, 0},
      {"length past any PDU", {0, 1, 0, 0, 0, 255, 1}, FrameCheck::kBad, 0},
      {"length 0xFFFF", {0, 1, 0, 0, 0xFF, 0xFF, 1}, FrameCheck::kBad, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Set anew for each row, so a size left by an earlier row cannot pass for this one's.
    std::size_t size = 0;
    EXPECT_EQ(CheckFrame(c.bytes.data(), c.bytes.size(), size), c.check);
    if (c.check == FrameCheck::kComplete) {
      EXPECT_EQ(size, c.size);
    }
  }
}

// A unit in the given state. `filled` says whether its registers hold values, apart from the
// state, so a lost unit can still have old ones.
smd::ServedUnit Unit(smd::UnitState state, bool filled = true) {
  smd::ServedUnit unit;
  unit.state = state;
  unit.registers.filled = filled;
  return unit;
}

// The payload's word in the host's byte order, unlike the frame's. A payload of any other size
// reads as 0, so a row that expects 25 or 50 fails on it.
std::uint16_t Word(const std::vector<unsigned char>& payload) {
  std::uint16_t word = 0;
  if (payload.size() == sizeof word) std::memcpy(&word, payload.data(), sizeof word);
  return word;
}

// The decisions a client sees as answers: exceptions as docs/modbus-server.md
// lists them, reads served, writes turned into the unit's commands in whole
// units.
TEST(ModbusRequestRulesTest, EachRequestGetsItsDocumentedAnswer) {
  const smd::RegisterMap* map = smd::FindRegisterMap(kVentorqTypeCode);
  const auto ok = std::make_optional(Unit(smd::UnitState::kOk));
  // Still filled, so the refusals in its rows come from the state and not from missing values.
  const auto lost = std::make_optional(Unit(smd::UnitState::kLost));
  const auto waiting = std::make_optional(Unit(smd::UnitState::kWaiting, false));
  const std::optional<smd::ServedUnit> none;
  const smd::northbound::ClientRights reader{true, false};
  const smd::northbound::ClientRights writer{true, true};
  // May write but is not let in: the first right is needed even for a read, whatever the second
  // says.
  const smd::northbound::ClientRights stranger{false, true};

  struct Case {
    const char* title;
    Bytes pdu;
    // A reference, so the rows share the optionals above instead of copying a unit each; those
    // must outlive the table.
    const std::optional<smd::ServedUnit>& unit;
    smd::northbound::ClientRights rights;
    Decision::Kind kind;
    Exception exception;  // kException
    int code;             // kWrite
    std::uint16_t word;   // kWrite: the command's word
  };
  const auto E = Decision::Kind::kException;
  const auto R = Decision::Kind::kRead;
  const auto W = Decision::Kind::kWrite;
  // Fills the exception column of rows that are not refused, where it is not compared.
  const Exception x{};
  // Addresses, counts and values are big-endian pairs. Set points arrive in tenths and leave in
  // whole units: 250 becomes 25, 0x01F4 is 500 and becomes 50, while 255 is 25.5 and is refused.
  // 0xFF9C is -100 as a signed word. Of a lost unit, registers 0 and 1 can be read, but a count of
  // 3 reaches register 2 and is refused. 0xFFFF plus 2 is 65537, which in 16 bits would wrap to 1
  // and look like a read of the host's registers alone.
  const Case cases[] = {
      {"input registers", {0x04, 0, 0, 0, 35}, ok, reader, R, x, 0, 0},
      {"holding registers", {0x03, 0, 0, 0, 2}, ok, reader, R, x, 0, 0},
      {"discrete inputs", {0x02, 0, 0, 0, 110}, ok, reader, R, x, 0, 0},
      {"coil", {0x01, 0, 0, 0, 1}, ok, reader, R, x, 0, 0},
      {"not allowed", {0x04, 0, 0, 0, 1}, ok, stranger, E, Exception::kIllegalFunction, 0, 0},
      {"no such unit", {0x04, 0, 0, 0, 1}, none, reader, E, Exception::kPathUnavailable, 0, 0},
      {"unknown function", {0x2B, 0x0E, 1, 0}, ok, reader, E, Exception::kIllegalFunction, 0, 0},
      {"read too short", {0x04, 0, 0, 0}, ok, reader, E, Exception::kIllegalValue, 0, 0},
      {"read too long", {0x04, 0, 0, 0, 1, 0}, ok, reader, E, Exception::kIllegalValue, 0, 0},
      {"lost: host registers", {0x04, 0, 0, 0, 2}, lost, reader, R, x, 0, 0},
      {"lost: values", {0x04, 0, 0, 0, 3}, lost, reader, E, Exception::kTargetNoResponse, 0, 0},
      {"lost: alarms", {0x02, 0, 0, 0, 1}, lost, reader, E, Exception::kTargetNoResponse, 0, 0},
      {"waiting: values",
       {0x04, 0, 16, 0, 1},
       waiting,
       reader,
       E,
       Exception::kTargetNoResponse,
       0,
       0},
      {"address + count past 65535",
       {0x04, 0xFF, 0xFF, 0, 2},
       lost,
       reader,
       E,
       Exception::kTargetNoResponse,
       0,
       0},
      {"writes off", {0x06, 0, 0, 0, 250}, ok, reader, E, Exception::kIllegalFunction, 0, 0},
      {"set point", {0x06, 0, 0, 0, 250}, ok, writer, W, x, ventorq::kCodeReturnTempSetPoint, 25},
      {"humidity, multiple form",
       {0x10, 0, 1, 0, 1, 2, 0x01, 0xF4},
       ok,
       writer,
       W,
       x,
       ventorq::kCodeReturnHumiditySetPoint,
       50},
      {"between whole units", {0x06, 0, 0, 0, 255}, ok, writer, E, Exception::kIllegalValue, 0, 0},
      {"negative", {0x06, 0, 0, 0xFF, 0x9C}, ok, writer, E, Exception::kIllegalValue, 0, 0},
      {"not writable", {0x06, 0, 2, 0, 250}, ok, writer, E, Exception::kIllegalAddress, 0, 0},
      {"two registers at once",
       {0x10, 0, 0, 0, 2, 4, 0, 250, 1, 0xF4},
       ok,
       writer,
       E,
       Exception::kIllegalValue,
       0,
       0},
      {"byte count not the data's",
       {0x10, 0, 0, 0, 1, 2, 0},
       ok,
       writer,
       E,
       Exception::kIllegalValue,
       0,
       0},
      {"switch on", {0x05, 0, 0, 0xFF, 0}, ok, writer, W, x, ventorq::kCodeUnitOn, 0},
      {"switch on, multiple form",
       {0x0F, 0, 0, 0, 1, 1, 1},
       ok,
       writer,
       W,
       x,
       ventorq::kCodeUnitOn,
       0},
      {"switch off needs a person",
       {0x05, 0, 0, 0, 0},
       ok,
       writer,
       E,
       Exception::kIllegalValue,
       0,
       0},
      {"coil value not on or off",
       {0x05, 0, 0, 0x12, 0x34},
       ok,
       writer,
       E,
       Exception::kIllegalValue,
       0,
       0},
      {"another coil", {0x05, 0, 1, 0xFF, 0}, ok, writer, E, Exception::kIllegalAddress, 0, 0},
      {"write to a lost unit",
       {0x06, 0, 0, 0, 250},
       lost,
       writer,
       E,
       Exception::kTargetNoResponse,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The frames all name unit 7; what stands behind that number is the row's `unit`, where an
    // empty optional means there is no such unit.
    const Bytes frame = Frame(7, c.pdu);
    const Decision decision = Decide(frame.data(), frame.size(), map, c.unit, c.rights);
    // The fields checked below have a meaning only for their own kind, so a wrong kind ends the
    // test here. Reads are checked by kind alone.
    ASSERT_EQ(decision.kind, c.kind);
    if (c.kind == E) {
      EXPECT_EQ(decision.exception, c.exception);
    }
    if (c.kind == W) {
      EXPECT_EQ(decision.command.code, c.code);
      EXPECT_EQ(Word(decision.command.payload), c.word);
      EXPECT_FALSE(decision.command.confirmed);  // a Modbus write confirms nothing
    }
  }
}

// The host's registers: communication and the age of the last round, which
// a SCADA reads of a lost unit too.
TEST(ModbusRequestRulesTest, HostRegistersSayCommunicationAndAge) {
  struct Case {
    smd::UnitState state;
    // Empty until a first round has been made, which an epoch of 0 could not say.
    std::optional<std::int64_t> last_round;
    std::uint16_t communication;
    std::uint16_t age;
  };
  // The age is now, 1007, less the last round: 1007 - 1000 gives 7. 1007 - 1010 is -3 and is held
  // at 0; 1007 + 100000 is 101007, too large for a register, and is held at 65535. That same 65535
  // is what a unit with no round yet shows.
  const Case cases[] = {
      {smd::UnitState::kWaiting, std::nullopt, 0, 65535},
      {smd::UnitState::kOk, 1000, 1, 7},
      {smd::UnitState::kLost, 1000, 2, 7},
      {smd::UnitState::kOk, 1010, 1, 0},  // a clock set back reads no negative age
      {smd::UnitState::kLost, -100000, 2, 65535},
  };
  for (const Case& c : cases) {
    smd::ServedUnit unit = Unit(c.state);
    unit.last_round_epoch = c.last_round;
    // The time is handed in rather than read from a clock, so the ages can be compared exactly.
    smd::northbound::SetHostRegisters(unit, 1007);
    EXPECT_EQ(unit.registers.inputs[smd::kCommunicationRegister], c.communication);
    EXPECT_EQ(unit.registers.inputs[smd::kRoundAgeRegister], c.age);
  }
}

}  // namespace
