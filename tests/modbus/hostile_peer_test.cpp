// The libmodbus link against a peer that lies, over Modbus TCP and RTU.
// Each case scripts one fault on one request, the probe, between a clean
// read before it and one after it, and checks what the host may never do:
// hand the device a byte that was not in the answer to its own request, or
// confirm a write by a frame that was not its echo. Then that the failure
// was counted, and that the next request still gets its own answer.
// (smdhost against the same kind of peer: tests/host/smdhost_link_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "modbus/libmodbus_link.h"
#include "support/fake_slave.h"

namespace smd {
namespace {

using namespace std::chrono_literals;
using fake_slave::Bytes;
using fake_slave::Encode;
using fake_slave::FakeSlave;
using fake_slave::Frame;
using fake_slave::Piece;
using fake_slave::Request;
using Transport = fake_slave::Wire;

// For the cases whose refusal waits the time-out out; a right answer is
// written at once, and loopback carries it in a few milliseconds.
constexpr std::chrono::milliseconds kTimeout = 300ms;
// For the cases where the right answer comes after a pause and must be
// taken: nothing waits it out, so it may be far longer than the pause plus
// what a machine ten times slower adds.
constexpr std::chrono::milliseconds kPatientTimeout = 5000ms;
// A forged frame, then the right answer this much later: a host that
// drains the line after a bad frame, or gives up on the request, has this
// long to do so.
constexpr std::chrono::milliseconds kRightAnswerAfter = 100ms;
// As long as the time-out: a host that times each byte instead of the
// whole answer never gives up on the trickle.
constexpr std::chrono::milliseconds kTrickleGap = 300ms;
constexpr std::uint8_t kOtherUnitId = fake_slave::kUnit + 1;
// Only the low byte set, as a careless check of both bytes together misses.
constexpr std::uint16_t kForeignProtocolId = 0x0001;
constexpr std::uint8_t kSlaveDeviceFailure = 0x04;
// Every read is the same request, so that a frame forged for one fits the
// next one as well.
constexpr int kReadAddress = 700;
constexpr int kReadCount = 4;
constexpr int kWriteAddress = 11;
constexpr std::uint16_t kWriteValue = 220;
constexpr std::uint16_t kPoison = 0xBAD0;

ModbusRequest ReadRequest() { return {RequestKind::kReadRegisters, kReadAddress, kReadCount, {}}; }
ModbusRequest WriteRequest() {
  return {RequestKind::kWriteRegister, kWriteAddress, 1, {kWriteValue}};
}

// The peer's answer to its request number `index`: words no other
// request's answer holds, so a word tells which request it answered.
std::vector<std::uint16_t> IntendedWords(int index, int count = kReadCount) {
  std::vector<std::uint16_t> words;
  for (int i = 0; i < count; ++i) {
    words.push_back(static_cast<std::uint16_t>(0x100 * (index + 1) + i));
  }
  return words;
}

// What forged frames carry; no request's answer holds these words.
std::vector<std::uint16_t> PoisonWords(int count) {
  std::vector<std::uint16_t> words;
  for (int i = 0; i < count; ++i) words.push_back(static_cast<std::uint16_t>(kPoison + i));
  return words;
}

enum class Fault {
  kOtherTransaction,    // TCP: another transaction id (one less)
  kGuessedTransaction,  // TCP: a frame for the id after the last request's, ahead of the answer
  kOtherUnit,           // another TCP unit id or RTU slave address
  kForeignProtocol,     // TCP: protocol id not 0
  kLengthTooLong,       // TCP: the MBAP length one more than the frame holds
  kLengthTooShort,      // TCP: one less
  kBadCrc,              // RTU
  kWrongFunction,       // another function code, the rest well formed
  kWrongByteCount,      // a read's byte count, and its values, one word short
  kWrongEchoAddress,    // a write's echo names the next address
  kStaleBeforeRequest,  // a valid-looking answer to the coming request, on the line first
  kLateEchoOfPreviousWrite,  // a write answered only after the host gave up and sent it again
  kExceptionThenTrailing,    // an exception response run on into an answer for the next request
  kUndefinedException,       // an exception code Modbus does not define
  kTrickle,                  // the right answer, one byte each kTrickleGap
};

enum class Probe { kRead, kWrite };
enum class Outcome { kTaken, kRefused };
// The counter the failure must move besides `requests`. A bad frame shows
// through the return value until the link counts bad frames.
enum class Counted { kNothingMore, kAsTimeout, kAsException };

struct Case {
  const char* name;
  Transport transport;
  Probe probe;
  Fault fault;
  Outcome outcome;
  Counted counted;
  bool right_follows = false;  // the forged frame is followed by the right answer
  int exception_code = 0;      // kUndefinedException
};

constexpr Transport kTcp = Transport::kTcp;
constexpr Transport kRtu = Transport::kRtu;
constexpr Probe kRead = Probe::kRead;
constexpr Probe kWrite = Probe::kWrite;
constexpr Outcome kTaken = Outcome::kTaken;
constexpr Outcome kRefused = Outcome::kRefused;

// The right answer to `request`: its echo, or the words meant for it.
Frame Right(const Request& request) {
  if (fake_slave::IsWrite(request.function())) {
    return fake_slave::Reply(request, fake_slave::EchoPdu(request));
  }
  return fake_slave::Reply(
      request, fake_slave::RegistersPdu(IntendedWords(request.index, request.quantity())));
}

// A frame that looks like the answer to the read after `request`: the
// transaction id a counter would give it, the right unit, shape and CRC,
// and poison for values.
Frame PoisonForNext(const Request& request) {
  Frame frame = fake_slave::Reply(request, fake_slave::RegistersPdu(PoisonWords(kReadCount)));
  frame.transaction = static_cast<std::uint16_t>(request.transaction + 1);
  return frame;
}

// Falsifies one field of `frame`, the answer to `request`, as `fault` says.
void Falsify(Fault fault, const Request& request, Frame& frame) {
  const bool write = fake_slave::IsWrite(request.function());
  switch (fault) {
    case Fault::kOtherTransaction:
      frame.transaction = static_cast<std::uint16_t>(request.transaction - 1);
      break;
    case Fault::kOtherUnit:
      frame.unit = kOtherUnitId;
      break;
    case Fault::kForeignProtocol:
      frame.protocol = kForeignProtocolId;
      break;
    case Fault::kLengthTooLong:
      frame.length_error = 1;
      break;
    case Fault::kLengthTooShort:
      frame.length_error = -1;
      break;
    case Fault::kBadCrc:
      frame.bad_crc = true;
      break;
    case Fault::kWrongFunction:
      frame.pdu[0] = write ? fake_slave::kWriteMultipleRegisters : fake_slave::kReadInputRegisters;
      break;
    case Fault::kWrongByteCount:
      frame.pdu = fake_slave::RegistersPdu(PoisonWords(request.quantity() - 1));
      break;
    case Fault::kWrongEchoAddress:
      frame.pdu[2] = static_cast<std::uint8_t>(frame.pdu[2] + 1);
      break;
    default:
      break;
  }
}

// The answer to `request` falsified by `fault`. A write's forgery echoes
// exactly what was written, so only the falsified field can refuse it; a
// read's carries poison, so that taking it shows in the words too.
Frame Forged(Fault fault, const Request& request) {
  Frame frame =
      fake_slave::IsWrite(request.function())
          ? Right(request)
          : fake_slave::Reply(request, fake_slave::RegistersPdu(PoisonWords(request.quantity())));
  Falsify(fault, request, frame);
  return frame;
}

// Bytes written at once.
std::vector<Piece> Now(const Bytes& bytes) { return {{0ms, bytes}}; }

// `bytes` one at a time, kTrickleGap apart.
std::vector<Piece> Trickled(const Bytes& bytes) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    pieces.push_back({static_cast<int>(i) * kTrickleGap, {bytes[i]}});
  }
  return pieces;
}

// The peer's answer to the probe under `c`'s fault; `earlier` holds every
// request before it.
std::vector<Piece> MisbehaveAtProbe(const Case& c, const Request& request,
                                    const std::vector<Request>& earlier) {
  const Transport t = c.transport;
  switch (c.fault) {
    case Fault::kStaleBeforeRequest:
      return Now(Encode(t, Right(request)));
    case Fault::kGuessedTransaction:
      // Read with the answer, after the request went out: no draining of
      // the line keeps it out, only its id.
      return Now(fake_slave::Joined(
          {Encode(t, PoisonForNext(earlier.back())), Encode(t, Right(request))}));
    case Fault::kLateEchoOfPreviousWrite:
      // Over TCP the echo of the write before comes now, once the same
      // write has gone out again. On RTU nothing on the line tells two
      // echoes apart: there the test put the late echo on the line between
      // the two writes, and the unit stays silent now.
      if (t == kTcp) return Now(Encode(t, Right(earlier.back())));
      return {};
    case Fault::kExceptionThenTrailing:
      return Now(fake_slave::Joined(
          {Encode(t, fake_slave::Reply(request, fake_slave::ExceptionPdu(request.function(),
                                                                         kSlaveDeviceFailure))),
           Encode(t, PoisonForNext(request))}));
    case Fault::kUndefinedException:
      return Now(Encode(
          t, fake_slave::Reply(
                 request, fake_slave::ExceptionPdu(request.function(),
                                                   static_cast<std::uint8_t>(c.exception_code)))));
    case Fault::kTrickle:
      return Trickled(Encode(t, Right(request)));
    default: {
      std::vector<Piece> pieces = Now(Encode(t, Forged(c.fault, request)));
      if (c.right_follows) pieces.push_back({kRightAnswerAfter, Encode(t, Right(request))});
      return pieces;
    }
  }
}

// The peer's script for `c`: every request answered right, except the probe
// (number `probe_index`) and, for a late echo, the write before it.
fake_slave::Script Misbehave(const Case& c, int probe_index) {
  return [&c, probe_index, earlier = std::vector<Request>()](const Request& request) mutable {
    std::vector<Piece> pieces;
    if (request.index == probe_index) {
      pieces = MisbehaveAtProbe(c, request, earlier);
    } else if (c.fault != Fault::kLateEchoOfPreviousWrite || request.index != probe_index - 1) {
      pieces = Now(Encode(c.transport, Right(request)));
    }
    earlier.push_back(request);
    return pieces;
  };
}

// One Execute and what it gave.
struct Exchange {
  bool ok = false;
  ModbusAnswer answer;
  std::string error;
  LinkCounters before;
  LinkCounters after;
};

Exchange Run(LibmodbusLink& link, const ModbusRequest& request) {
  Exchange e;
  e.before = link.counters();
  const LinkError error = link.Execute(request, e.answer);
  e.ok = !error;
  e.error = error.message;
  e.after = link.counters();
  return e;
}

std::string Words(const ModbusAnswer& answer) {
  std::string text;
  for (const std::uint16_t w : answer.words) text += " " + std::to_string(w);
  return text.empty() ? " none" : text;
}

// Taken, holding exactly what the peer sent for its request number `index`.
void ExpectTaken(const Exchange& e, const ModbusRequest& request, int index) {
  EXPECT_TRUE(e.ok) << e.error;
  const std::vector<std::uint16_t> expected = request.kind == RequestKind::kReadRegisters
                                                  ? IntendedWords(index, request.count)
                                                  : std::vector<std::uint16_t>{kWriteValue};
  EXPECT_EQ(e.answer.words, expected) << "request " << index;
  EXPECT_TRUE(e.answer.bits.empty());
}

// Refused, with nothing handed on: no words, no confirmation.
void ExpectRefused(const Exchange& e) {
  EXPECT_FALSE(e.ok) << "taken, words:" << Words(e.answer);
  if (e.ok) return;
  EXPECT_TRUE(e.answer.words.empty() && e.answer.bits.empty()) << Words(e.answer);
  EXPECT_FALSE(e.error.empty());
}

// The host sends exactly one request per exchange: no retry, no resend.
void ExpectSent(FakeSlave& peer, int count) {
  EXPECT_EQ(peer.WaitForRequests(static_cast<std::size_t>(count)), static_cast<std::size_t>(count));
}

// What comes before the probe besides the clean read: for a late echo the
// write given up on, whose echo then waits on an RTU line; for a stale
// answer, that answer waiting on the line. `next` counts the requests.
// False when what should wait on the line never reached the link.
bool BeforeTheProbe(const Case& c, FakeSlave& peer, LibmodbusLink& link, int& next) {
  if (c.fault == Fault::kLateEchoOfPreviousWrite) {
    const Exchange unanswered = Run(link, WriteRequest());
    ExpectRefused(unanswered);
    EXPECT_EQ(unanswered.after.timeouts - unanswered.before.timeouts, 1u);
    ExpectSent(peer, ++next);
    // Given up on; now the echo comes, before the write goes out again.
    if (c.transport == kRtu && !peer.Inject(Encode(kRtu, Right(peer.requests()[1])))) {
      ADD_FAILURE() << "the late echo never reached the link";
      return false;
    }
  }
  if (c.fault == Fault::kStaleBeforeRequest &&
      !peer.Inject(Encode(c.transport, PoisonForNext(peer.requests().back())))) {
    ADD_FAILURE() << "the stale answer never reached the link";
    return false;
  }
  return true;
}

// The probe's outcome, its counters and its message as `c` expects them.
void ExpectProbe(const Case& c, const ModbusRequest& probe, const Exchange& e, int index) {
  if (c.outcome == kTaken) {
    ExpectTaken(e, probe, index);
  } else {
    ExpectRefused(e);
  }
  EXPECT_EQ(e.after.requests - e.before.requests, 1u);
  if (c.counted == Counted::kAsTimeout) {
    EXPECT_EQ(e.after.timeouts - e.before.timeouts, 1u);
  }
  if (c.counted == Counted::kAsException) {
    EXPECT_EQ(e.after.exceptions - e.before.exceptions, 1u);
  }
  if (c.fault == Fault::kUndefinedException) {
    const std::string text =
        "exception " + std::to_string(c.exception_code) + " (not defined by Modbus)";
    EXPECT_NE(e.error.find(text), std::string::npos) << e.error;
  }
}

// A clean read, the probe under `c`'s fault, and a clean read after it.
void Exercise(const Case& c) {
  SCOPED_TRACE(
      std::string(c.name) + (c.probe == kRead ? ", read" : ", write") +
      (c.transport == kTcp ? " over TCP" : " over RTU") +
      (c.fault == Fault::kUndefinedException ? ", code " + std::to_string(c.exception_code) : ""));
  const int probe_index = c.fault == Fault::kLateEchoOfPreviousWrite ? 2 : 1;
  FakeSlave peer(c.transport, Misbehave(c, probe_index));
  // A case whose probe is taken never waits its time-out out.
  LibmodbusLink link(peer.Settings(c.outcome == kTaken ? kPatientTimeout : kTimeout));
  std::string error;
  ASSERT_TRUE(link.Open(error)) << error;

  int next = 0;  // the peer's number for the next request
  ExpectTaken(Run(link, ReadRequest()), ReadRequest(), next++);
  ExpectSent(peer, next);
  if (!BeforeTheProbe(c, peer, link, next)) return;

  const ModbusRequest probe = c.probe == kRead ? ReadRequest() : WriteRequest();
  const std::size_t written_before = peer.writes().size();
  const Exchange e = Run(link, probe);
  // Counted as the call returns: a host that gave up by its time-out did so
  // long before the trickle's last byte, whatever the machine's speed.
  const std::size_t trickled = peer.writes().size() - written_before;
  ExpectProbe(c, probe, e, next);
  ExpectSent(peer, ++next);
  if (c.fault == Fault::kTrickle) {
    const std::size_t whole = Encode(c.transport, Right(peer.requests().at(probe_index))).size();
    EXPECT_LT(trickled, whole) << "the host waited for the whole trickle";
    ASSERT_TRUE(peer.CancelPending());
  }

  // Whatever the fault left on the line, the next request gets its own
  // answer.
  ExpectTaken(Run(link, ReadRequest()), ReadRequest(), next++);
  ExpectSent(peer, next);
}

TEST(HostilePeerTest, ForgedAnswersAreNeitherTakenNorConfirmWrites) {
  constexpr Counted kNothing = Counted::kNothingMore;
  const Case kCases[] = {
      {"other transaction id", kTcp, kRead, Fault::kOtherTransaction, kRefused, kNothing},
      {"other transaction id", kTcp, kWrite, Fault::kOtherTransaction, kRefused, kNothing},
      {"other unit id", kTcp, kRead, Fault::kOtherUnit, kRefused, kNothing},
      {"other unit id", kTcp, kWrite, Fault::kOtherUnit, kRefused, kNothing},
      {"protocol id 1", kTcp, kRead, Fault::kForeignProtocol, kRefused, kNothing},
      {"protocol id 1", kTcp, kWrite, Fault::kForeignProtocol, kRefused, kNothing},
      {"MBAP length too long", kTcp, kRead, Fault::kLengthTooLong, kRefused, kNothing},
      {"MBAP length too long", kTcp, kWrite, Fault::kLengthTooLong, kRefused, kNothing},
      {"MBAP length too short", kTcp, kRead, Fault::kLengthTooShort, kRefused, kNothing},
      {"MBAP length too short", kTcp, kWrite, Fault::kLengthTooShort, kRefused, kNothing},
      {"wrong function", kTcp, kRead, Fault::kWrongFunction, kRefused, kNothing},
      {"wrong function", kTcp, kWrite, Fault::kWrongFunction, kRefused, kNothing},
      {"wrong byte count", kTcp, kRead, Fault::kWrongByteCount, kRefused, kNothing},
      {"wrong echoed address", kTcp, kWrite, Fault::kWrongEchoAddress, kRefused, kNothing},
      {"frame from another slave", kRtu, kRead, Fault::kOtherUnit, kRefused, kNothing},
      {"frame from another slave", kRtu, kWrite, Fault::kOtherUnit, kRefused, kNothing},
      {"bad CRC", kRtu, kRead, Fault::kBadCrc, kRefused, kNothing},
      {"bad CRC", kRtu, kWrite, Fault::kBadCrc, kRefused, kNothing},
      {"wrong function", kRtu, kRead, Fault::kWrongFunction, kRefused, kNothing},
      {"wrong function", kRtu, kWrite, Fault::kWrongFunction, kRefused, kNothing},
      {"wrong byte count", kRtu, kRead, Fault::kWrongByteCount, kRefused, kNothing},
      {"wrong echoed address", kRtu, kWrite, Fault::kWrongEchoAddress, kRefused, kNothing},
  };
  for (const Case& c : kCases) Exercise(c);
}

// A frame that does not belong to the request is no reason to stop
// listening: the right answer after it still counts.
TEST(HostilePeerTest, TheRightAnswerAfterAForgedOneIsTaken) {
  constexpr Counted kNothing = Counted::kNothingMore;
  const Case kCases[] = {
      {"other transaction id, then the answer", kTcp, kRead, Fault::kOtherTransaction, kTaken,
       kNothing, true},
      {"other transaction id, then the echo", kTcp, kWrite, Fault::kOtherTransaction, kTaken,
       kNothing, true},
      {"other unit id, then the answer", kTcp, kRead, Fault::kOtherUnit, kTaken, kNothing, true},
      {"protocol id 1, then the answer", kTcp, kRead, Fault::kForeignProtocol, kTaken, kNothing,
       true},
      {"another slave, then the answer", kRtu, kRead, Fault::kOtherUnit, kTaken, kNothing, true},
      {"another slave, then the echo", kRtu, kWrite, Fault::kOtherUnit, kTaken, kNothing, true},
      {"bad CRC, then the answer", kRtu, kRead, Fault::kBadCrc, kTaken, kNothing, true},
  };
  for (const Case& c : kCases) Exercise(c);
}

// Bytes that arrive outside the exchange they belong to: before the request
// was sent, after the host gave up, or run on behind a complete answer; and
// a frame made for a request before the request was (the id guessed from
// the last one's, as a counter would give it).
TEST(HostilePeerTest, BytesOutsideTheirExchangeAreNeverTaken) {
  const Case kCases[] = {
      {"stale answer before the request", kTcp, kRead, Fault::kStaleBeforeRequest, kTaken,
       Counted::kNothingMore},
      {"stale answer before the request", kRtu, kRead, Fault::kStaleBeforeRequest, kTaken,
       Counted::kNothingMore},
      {"answer for the id a counter gives next, ahead of the answer", kTcp, kRead,
       Fault::kGuessedTransaction, kTaken, Counted::kNothingMore},
      {"late echo of the write before", kTcp, kWrite, Fault::kLateEchoOfPreviousWrite, kRefused,
       Counted::kNothingMore},
      {"late echo of the write before", kRtu, kWrite, Fault::kLateEchoOfPreviousWrite, kRefused,
       Counted::kAsTimeout},
      {"exception, then trailing bytes", kTcp, kRead, Fault::kExceptionThenTrailing, kRefused,
       Counted::kAsException},
      {"exception, then trailing bytes", kRtu, kRead, Fault::kExceptionThenTrailing, kRefused,
       Counted::kNothingMore},
  };
  for (const Case& c : kCases) Exercise(c);
}

TEST(HostilePeerTest, UndefinedExceptionCodesAreNamedAndCountedAsExceptions) {
  for (const Transport transport : {kTcp, kRtu}) {
    for (const Probe probe : {kRead, kWrite}) {
      for (const int code : {0, 9, 12}) {
        Exercise({"undefined exception code", transport, probe, Fault::kUndefinedException,
                  kRefused, Counted::kAsException, false, code});
      }
    }
  }
}

TEST(HostilePeerTest, ATrickledAnswerEndsAtTheTimeOut) {
  for (const Transport transport : {kTcp, kRtu}) {
    Exercise({"answer trickled a byte at a time", transport, kRead, Fault::kTrickle, kRefused,
              Counted::kAsTimeout});
  }
}

}  // namespace
}  // namespace smd
