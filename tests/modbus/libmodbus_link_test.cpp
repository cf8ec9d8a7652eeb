// The libmodbus link against a fake slave on a real line (TCP on
// loopback, RTU on a pseudo-terminal): only the answer to the request sent is
// taken, the time-out bounds the whole answer, bytes left on the line are
// dropped before a request, a stop ends the wait at once, and every failed
// request is counted once, by its kind.
#include "modbus/libmodbus_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_slave.h"

namespace smd {
namespace {

using fake_slave::Answer;
using fake_slave::Bytes;
using fake_slave::Clock;
using fake_slave::FakeSlave;
using fake_slave::Joined;
using fake_slave::Piece;
using fake_slave::Request;
using fake_slave::Wire;
using namespace std::chrono_literals;

constexpr Wire kWires[] = {Wire::kTcp, Wire::kRtu};
// Long enough that an answer written at once is never late on a loaded
// machine; the cases that must wait out the time-out use the short one.
constexpr std::chrono::milliseconds kPatient = 5000ms;
constexpr std::chrono::milliseconds kShort = 150ms;
// For the cases that wait the time-out out after something came in it: a
// frame written at once must reach the link within it even on a machine
// ten times slower than one that carries it in a few milliseconds, or the
// case would see a time-out instead of the frame's kind.
constexpr std::chrono::milliseconds kFrameMustArrive = 1500ms;
const std::vector<std::uint16_t> kRight{0x1234, 0x5678};
const std::vector<std::uint16_t> kFake{0xDEAD, 0xBEEF};
const ModbusRequest kRead{RequestKind::kReadRegisters, 100, 2, {}};

ModbusRequest WriteRegister(int address, std::uint16_t value) {
  return {RequestKind::kWriteRegister, address, 1, {value}};
}

std::unique_ptr<LibmodbusLink> OpenLink(const FakeSlave& peer, std::chrono::milliseconds timeout) {
  auto link = std::make_unique<LibmodbusLink>(peer.Settings(timeout));
  std::string error;
  EXPECT_TRUE(link->Open(error)) << error;
  return link;
}

// Every failure counter, summed: a failed request adds exactly one.
std::uint64_t Failures(const LinkCounters& c) {
  return c.timeouts + c.crc_errors + c.exceptions + c.bad_frames + c.connections_lost;
}

// The answer to `r` around `pdu` with one framing field falsified by
// `change`; framed by the slave's own code, not the link's.
Bytes Forged(Wire wire, const Request& r, Bytes pdu,
             const std::function<void(fake_slave::Frame&)>& change) {
  fake_slave::Frame frame = fake_slave::Reply(r, std::move(pdu));
  change(frame);
  return fake_slave::Encode(wire, frame);
}

void NextTransaction(fake_slave::Frame& f) { ++f.transaction; }
void NextUnit(fake_slave::Frame& f) { ++f.unit; }

TEST(LibmodbusLinkTest, EveryTcpRequestCarriesItsOwnTransactionId) {
  FakeSlave peer(Wire::kTcp, [](const Request& r) {
    return std::vector<Piece>{{0ms, Answer(Wire::kTcp, r, fake_slave::EchoPdu(r))}};
  });
  auto link = OpenLink(peer, kPatient);
  for (std::uint16_t value : {1, 2, 3}) {
    ModbusAnswer answer;
    ASSERT_FALSE(link->Execute(WriteRegister(10, value), answer)) << value;
    EXPECT_EQ(answer.words, std::vector<std::uint16_t>{value});
  }
  const std::vector<Request> requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Drawn at random (transaction_ids_test.cpp): never the one before, nor
  // the one a counter would give.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].transaction, requests[i - 1].transaction);
    EXPECT_NE(requests[i].transaction, static_cast<std::uint16_t>(requests[i - 1].transaction + 1));
  }
}

// What a peer sends before the right answer, in the same write.
struct Impostor {
  const char* name;
  Wire wire;
  Bytes (*make)(const Request& request);
};

const Impostor kImpostors[] = {
    {"another transaction id", Wire::kTcp,
     [](const Request& r) {
       return Forged(Wire::kTcp, r, fake_slave::RegistersPdu(kFake), NextTransaction);
     }},
    {"another unit id", Wire::kTcp,
     [](const Request& r) {
       return Forged(Wire::kTcp, r, fake_slave::RegistersPdu(kFake), NextUnit);
     }},
    {"another slave", Wire::kRtu,
     [](const Request& r) {
       return Forged(Wire::kRtu, r, fake_slave::RegistersPdu(kFake), NextUnit);
     }},
};

TEST(LibmodbusLinkTest, FramesThatAreNotTheAnswerAreSkippedAndTheAnswerTaken) {
  struct Case {
    std::string name;
    Wire wire;
    std::function<Bytes(const Request&)> make;
  };
  std::vector<Case> cases;
  for (const Impostor& i : kImpostors) cases.push_back({i.name, i.wire, i.make});
  for (const Wire wire : kWires) {
    cases.push_back({"another function", wire, [wire](const Request& r) {
                       Bytes pdu = fake_slave::RegistersPdu(kFake);
                       pdu[0] = 0x04;
                       return Answer(wire, r, pdu);
                     }});
    cases.push_back({"another register count", wire, [wire](const Request& r) {
                       return Answer(wire, r, fake_slave::RegistersPdu({1, 2, 3}));
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fake_slave::WireName(c.wire)) + ": " + c.name);
    FakeSlave peer(c.wire, [&c](const Request& r) {
      return std::vector<Piece>{
          {0ms, Joined({c.make(r), Answer(c.wire, r, fake_slave::RegistersPdu(kRight))})}};
    });
    auto link = OpenLink(peer, kPatient);
    ModbusAnswer answer;
    const LinkError error = link->Execute(kRead, answer);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(answer.words, kRight);
    const LinkCounters counters = link->counters();
    EXPECT_EQ(counters.bad_frames, 1u);
    EXPECT_EQ(Failures(counters), 1u);
  }
}

TEST(LibmodbusLinkTest, AFrameThatIsNotTheAnswerFailsTheRequestWithItsKind) {
  struct Case {
    const char* name;
    Wire wire;
    Bytes (*make)(const Request& request);
    LinkErrorKind kind;
    const char* message;
    std::uint64_t LinkCounters::*counter;
  };
  const Case kCases[] = {
      {"TCP answer from another unit", Wire::kTcp,
       [](const Request& r) {
         return Forged(Wire::kTcp, r, fake_slave::RegistersPdu(kRight), NextUnit);
       },
       LinkErrorKind::kWrongSlave, "Response not from requested slave", &LinkCounters::bad_frames},
      {"TCP protocol id 1", Wire::kTcp,
       [](const Request& r) {
         return Forged(Wire::kTcp, r, fake_slave::RegistersPdu(kRight),
                       [](fake_slave::Frame& f) { f.protocol = 1; });
       },
       LinkErrorKind::kBadFrame, "Invalid data", &LinkCounters::bad_frames},
      {"TCP MBAP length one too long", Wire::kTcp,
       [](const Request& r) {
         return Forged(Wire::kTcp, r, fake_slave::RegistersPdu(kRight),
                       [](fake_slave::Frame& f) { f.length_error = 1; });
       },
       LinkErrorKind::kBadFrame, "Invalid data", &LinkCounters::bad_frames},
      {"TCP MBAP length one too short", Wire::kTcp,
       [](const Request& r) {
         return Forged(Wire::kTcp, r, fake_slave::RegistersPdu(kRight),
                       [](fake_slave::Frame& f) { f.length_error = -1; });
       },
       LinkErrorKind::kBadFrame, "Invalid data", &LinkCounters::bad_frames},
      {"RTU answer from another slave", Wire::kRtu,
       [](const Request& r) {
         return Forged(Wire::kRtu, r, fake_slave::RegistersPdu(kRight), NextUnit);
       },
       LinkErrorKind::kWrongSlave, "Response not from requested slave", &LinkCounters::bad_frames},
      {"RTU CRC wrong", Wire::kRtu,
       [](const Request& r) {
         return Forged(Wire::kRtu, r, fake_slave::RegistersPdu(kRight),
                       [](fake_slave::Frame& f) { f.bad_crc = true; });
       },
       LinkErrorKind::kCrc, "Invalid CRC", &LinkCounters::crc_errors},
      {"RTU function no answer has", Wire::kRtu,
       [](const Request& r) {
         return Answer(Wire::kRtu, r, {0x2B, 0x0E, 0x01});
       },
       LinkErrorKind::kBadFrame, "Invalid data", &LinkCounters::bad_frames},
      {"RTU echo of a write for a read", Wire::kRtu,
       [](const Request& r) {
         return Answer(Wire::kRtu, r, Bytes{0x06, 0x00, 0x64, 0x00, 0x01});
       },
       LinkErrorKind::kBadFrame, "Invalid data", &LinkCounters::bad_frames},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSlave peer(c.wire, [&c](const Request& r) { return std::vector<Piece>{{0ms, c.make(r)}}; });
    auto link = OpenLink(peer, kFrameMustArrive);
    ModbusAnswer answer;
    const LinkError error = link->Execute(kRead, answer);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.message, c.message);
    EXPECT_TRUE(answer.words.empty());
    const LinkCounters counters = link->counters();
    EXPECT_EQ(counters.*c.counter, 1u);
    EXPECT_EQ(Failures(counters), 1u);
  }
}

TEST(LibmodbusLinkTest, TheTimeOutBoundsTheWholeAnswer) {
  // Twenty registers: 45 bytes over TCP, 45 over RTU.
  const ModbusRequest read20{RequestKind::kReadRegisters, 100, 20, {}};
  const std::vector<std::uint16_t> words(20, 7);
  constexpr auto kDrip = 300ms;  // shorter than libmodbus' gap between bytes
  struct Case {
    const char* name;
    bool drip;
  };
  for (const Wire wire : kWires) {
    for (const Case& c : {Case{"whole answer late", false}, Case{"one byte at a time", true}}) {
      SCOPED_TRACE(std::string(fake_slave::WireName(wire)) + ": " + c.name);
      FakeSlave peer(wire, [&](const Request& r) {
        const Bytes frame = Answer(wire, r, fake_slave::RegistersPdu(words));
        if (!c.drip) return std::vector<Piece>{{3 * kShort, frame}};
        std::vector<Piece> pieces;
        for (std::size_t i = 0; i < frame.size(); ++i) {
          pieces.push_back({static_cast<int>(i) * kDrip, {frame[i]}});
        }
        return pieces;
      });
      auto link = OpenLink(peer, kShort);
      ModbusAnswer answer;
      const LinkError error = link->Execute(read20, answer);
      // Counted as the call returns: the drip takes over 13 s, and a link
      // that gave up at its time-out did so with most of it still to come.
      const std::size_t dripped = peer.writes().size();
      EXPECT_EQ(error.kind, LinkErrorKind::kTimeout) << error.message;
      EXPECT_TRUE(answer.words.empty());
      EXPECT_EQ(link->counters().timeouts, 1u);
      if (c.drip) {
        const std::size_t whole =
            Answer(wire, peer.requests().at(0), fake_slave::RegistersPdu(words)).size();
        EXPECT_LT(dripped, whole) << "the link waited for the whole answer";
      }
    }
  }
}

TEST(LibmodbusLinkTest, BytesLeftOnTheLineAreNeverTakenForTheNextAnswer) {
  enum class Stale { kWithAnswer, kAfterAnswer, kWithException };
  struct Case {
    const char* name;
    Stale stale;
    std::uint64_t bad_frames;
  };
  const Case kCases[] = {
      // Unsolicited, read with the answer or waiting before the next
      // request: counted as a bad frame.
      {"in the answer's write", Stale::kWithAnswer, 1},
      {"written after the answer", Stale::kAfterAnswer, 1},
      // The rest of a failed exchange: counted with it, as an exception.
      {"in an exception's write", Stale::kWithException, 0},
  };
  for (const Wire wire : kWires) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(fake_slave::WireName(wire)) + ": " + c.name);
      // Looks like the answer to the next request, the next transaction id
      // included.
      const auto stale_for = [wire](const Request& r) {
        Request next = r;
        next.transaction = static_cast<std::uint16_t>(r.transaction + 1);
        return Answer(wire, next, fake_slave::RegistersPdu(kFake));
      };
      FakeSlave peer(wire, [&](const Request& r) {
        const Bytes right = Answer(wire, r, fake_slave::RegistersPdu(kRight));
        if (r.index > 0 || c.stale == Stale::kAfterAnswer) return std::vector<Piece>{{0ms, right}};
        if (c.stale == Stale::kWithAnswer)
          return std::vector<Piece>{{0ms, Joined({right, stale_for(r)})}};
        return std::vector<Piece>{{0ms, Joined({Answer(wire, r, {0x83, 0x02}), stale_for(r)})}};
      });
      const bool exception_first = c.stale == Stale::kWithException;
      // An exception response is a whole answer, and the bytes run on
      // behind it are dropped before the next request: nothing waits the
      // time-out out.
      auto link = OpenLink(peer, kPatient);
      ModbusAnswer answer;
      const LinkError first = link->Execute(kRead, answer);
      EXPECT_EQ(first.kind, exception_first ? LinkErrorKind::kException : LinkErrorKind::kNone);
      if (c.stale == Stale::kAfterAnswer) {
        ASSERT_TRUE(peer.Inject(stale_for(peer.requests().at(0))));
      } else if (c.stale == Stale::kWithAnswer && link->counters().bad_frames == 0) {
        // Written with the answer but not read with it (read with it, they
        // are counted at once): a pseudo-terminal may hand them on later
        // than the answer. The test waits until they wait at the link's
        // side, as on a real line they would long before the next request.
        const int stale_bytes = static_cast<int>(stale_for(peer.requests().at(0)).size());
        ASSERT_TRUE(peer.AwaitWaitingAtLink(stale_bytes));
      }

      const LinkError second = link->Execute(kRead, answer);
      ASSERT_FALSE(second) << second.message;
      EXPECT_EQ(answer.words, kRight);
      const LinkCounters counters = link->counters();
      EXPECT_EQ(counters.bad_frames, c.bad_frames);
      EXPECT_EQ(counters.exceptions, exception_first ? 1u : 0u);
    }
  }
}

TEST(LibmodbusLinkTest, ExceptionResponsesAreNamedByTheirCode) {
  struct Case {
    int code;
    const char* message;
  };
  const Case kCases[] = {
      {1, "Illegal function"},
      {2, "Illegal data address"},
      {4, "Slave device or server failure"},
      {6, "Slave device or server is busy"},
      {11, "Target device failed to respond"},
      {0, "exception 0 (not defined by Modbus)"},
      {9, "exception 9 (not defined by Modbus)"},
      {12, "exception 12 (not defined by Modbus)"},
      {255, "exception 255 (not defined by Modbus)"},
  };
  for (const Wire wire : kWires) {
    int index = 0;
    FakeSlave peer(wire, [&](const Request& r) {
      const Bytes pdu{static_cast<std::uint8_t>(r.pdu[0] | 0x80),
                      static_cast<std::uint8_t>(kCases[r.index].code)};
      return std::vector<Piece>{{0ms, Answer(wire, r, pdu)}};
    });
    // An exception response is a whole answer: no quiet wait follows it,
    // so the patient time-out costs nothing.
    auto link = OpenLink(peer, kPatient);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(fake_slave::WireName(wire)) + ": exception " +
                   std::to_string(c.code));
      ModbusAnswer answer;
      const LinkError error = link->Execute(kRead, answer);
      EXPECT_EQ(error.kind, LinkErrorKind::kException);
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.message, c.message);
      ++index;
      const LinkCounters counters = link->counters();
      EXPECT_EQ(counters.exceptions, static_cast<std::uint64_t>(index));
      EXPECT_EQ(Failures(counters), static_cast<std::uint64_t>(index));
    }
  }
}

TEST(LibmodbusLinkTest, LateTcpEchoNeverConfirmsTheNextWrite) {
  // The first write is echoed after its time-out; the second, to the same
  // register with the same value, is never answered.
  FakeSlave peer(Wire::kTcp, [](const Request& r) {
    if (r.index > 0) return std::vector<Piece>{};
    return std::vector<Piece>{{kShort * 3 / 2, Answer(Wire::kTcp, r, fake_slave::EchoPdu(r))}};
  });
  auto link = OpenLink(peer, kShort);
  ModbusAnswer answer;
  EXPECT_EQ(link->Execute(WriteRegister(10, 5), answer).kind, LinkErrorKind::kTimeout);
  EXPECT_EQ(link->Execute(WriteRegister(10, 5), answer).kind, LinkErrorKind::kTimeout);
  EXPECT_TRUE(answer.words.empty());
  const LinkCounters counters = link->counters();
  EXPECT_EQ(counters.timeouts, 2u);
  // The late echo belongs to the first failure, already counted.
  EXPECT_EQ(Failures(counters), 2u);
}

TEST(LibmodbusLinkTest, AfterARtuFailureTheNextRequestWaitsForAQuietLine) {
  // The first write is not answered in time; its echo then comes three
  // times, late. RTU frames carry no id: the next request may go out only
  // once the line has been quiet for a whole time-out. Long, and the
  // echoes 0.3 of it apart: the peer's thread would have to be held up for
  // most of a second between two echoes for the line to fall quiet among
  // them, which even a machine ten times slower does not do.
  constexpr std::chrono::milliseconds kTimeout = 1000ms;
  FakeSlave peer(Wire::kRtu, [kTimeout](const Request& r) {
    const Bytes echo = Answer(Wire::kRtu, r, fake_slave::EchoPdu(r));
    if (r.index > 0) return std::vector<Piece>{{0ms, echo}};
    return std::vector<Piece>{
        {kTimeout * 13 / 10, echo}, {kTimeout * 16 / 10, echo}, {kTimeout * 19 / 10, echo}};
  });
  auto link = OpenLink(peer, kTimeout);
  ModbusAnswer answer;
  EXPECT_EQ(link->Execute(WriteRegister(10, 1), answer).kind, LinkErrorKind::kTimeout);
  const LinkError second = link->Execute(WriteRegister(20, 2), answer);
  ASSERT_FALSE(second) << second.message;
  EXPECT_EQ(answer.words, std::vector<std::uint16_t>{2});

  const std::vector<Request> requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A link that sent at once after its time-out would have done so before
  // the first late echo: all three were on the line before the request,
  // and the last a whole time-out before it.
  Clock::time_point last_before{};
  int before = 0;
  for (const Clock::time_point write : peer.writes()) {
    if (write >= requests[1].arrived) continue;
    last_before = std::max(last_before, write);
    ++before;
  }
  EXPECT_EQ(before, 3);
  EXPECT_GE(requests[1].arrived - last_before, kTimeout);
}

TEST(LibmodbusLinkTest, ASilentSlaveCostsAnotherSlaveOnlyItsOwnTimeOut) {
  // Slave kUnit answers its first request just after its time-out, or sends
  // half a frame within it; slave kOther answers at once. After a time-out
  // in which nothing came, a request to another slave need not wait for a
  // second quiet time-out: the silent slave's late answer carries its own
  // address and is not taken for the other's. After one in which bytes
  // came, the line is not known quiet and the whole wait stays.
  constexpr int kOther = fake_slave::kUnit + 1;
  // Long, so that "less than two time-outs" cannot fail on a slow machine.
  constexpr std::chrono::milliseconds kTimeout = 2000ms;
  struct Case {
    const char* name;
    bool half_frame_in_time;
  };
  for (const Case& c : {Case{"silent, late answer", false}, Case{"half a frame in time", true}}) {
    SCOPED_TRACE(c.name);
    FakeSlave peer(Wire::kRtu, [&c, kTimeout](const Request& r) {
      const Bytes answer = Answer(Wire::kRtu, r, fake_slave::RegistersPdu(kRight));
      if (r.index > 0) return std::vector<Piece>{{0ms, answer}};
      if (c.half_frame_in_time)
        return std::vector<Piece>{{0ms, Bytes(answer.begin(), answer.begin() + 3)}};
      return std::vector<Piece>{{kTimeout + 20ms, answer}};
    });
    auto link = OpenLink(peer, kTimeout);
    ModbusAnswer answer;
    EXPECT_TRUE(link->Execute(kRead, answer));
    link->SelectSlave(kOther);
    const LinkError other = link->Execute(kRead, answer);
    ASSERT_FALSE(other) << other.message;
    EXPECT_EQ(answer.words, kRight);

    const std::vector<Request> requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].unit, kOther);
    // The peer stamps a request when it has read it: under load that can
    // be late for the first and not the second, so the two cases are told
    // apart halfway between one time-out and two.
    const auto gap = requests[1].arrived - requests[0].arrived;
    if (c.half_frame_in_time) {
      EXPECT_GE(gap, kTimeout + kTimeout / 2);
    } else {
      EXPECT_LT(gap, 2 * kTimeout);
      // The late answer went to the line while the other slave was asked.
      EXPECT_EQ(link->counters().timeouts, 1u);
    }
  }
}

TEST(LibmodbusLinkTest, ARtuLineThatNeverFallsQuietFailsTheRequestInsteadOfHoldingIt) {
  // From the first request on, a byte every 20 ms for 40 s, under a
  // time-out fifty times as long as the gaps: the peer's thread would have
  // to be held up for a whole second for the line to fall quiet, which
  // even a machine ten times slower does not do. The peer's own record
  // says whether it did, so the verdict never rests on a guess.
  constexpr std::chrono::milliseconds kTimeout = 1000ms;
  constexpr auto kGap = 20ms;
  constexpr std::size_t kBytes = 2000;
  FakeSlave peer(Wire::kRtu, [kGap](const Request& r) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; r.index == 0 && i < kBytes; ++i) {
      pieces.push_back({static_cast<int>(i) * kGap, {0x00}});
    }
    return pieces;
  });
  auto link = OpenLink(peer, kTimeout);
  ModbusAnswer answer;
  EXPECT_TRUE(link->Execute(kRead, answer));
  const auto started = Clock::now();
  const LinkError second = link->Execute(kRead, answer);
  const auto ended = Clock::now();
  // Three time-outs of a line never quiet, then the request fails unsent:
  // while the slave still drips, not once it has fallen quiet at the end.
  EXPECT_LT(peer.writes().size(), kBytes) << "the link held the request until the line fell quiet";
  Clock::time_point previous = started;
  Clock::duration longest_pause{};
  for (const Clock::time_point write : peer.writes()) {
    if (write < started || write > ended) continue;
    longest_pause = std::max(longest_pause, write - previous);
    previous = write;
  }
  ASSERT_LT(longest_pause, kTimeout) << "the peer itself fell quiet for a whole time-out";
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(second.kind, LinkErrorKind::kBadFrame);
  EXPECT_EQ(second.message, "Invalid data");
  EXPECT_EQ(link->counters().requests, 1u);
}

TEST(LibmodbusLinkTest, InterruptEndsTheWaitAtOnceAndSendsNothingUntilResumed) {
  for (const Wire wire : kWires) {
    SCOPED_TRACE(fake_slave::WireName(wire));
    // Only the third request is answered.
    FakeSlave peer(wire, [wire](const Request& r) {
      if (r.index == 0) return std::vector<Piece>{};
      return std::vector<Piece>{{0ms, Answer(wire, r, fake_slave::RegistersPdu(kRight))}};
    });
    constexpr auto kLong = 30s;
    auto link = OpenLink(peer, kLong);
    std::thread stopper([&] {
      if (peer.WaitForRequests(1) >= 1) link->Interrupt();
    });
    ModbusAnswer answer;
    const auto started = Clock::now();
    const LinkError waited = link->Execute(kRead, answer);
    stopper.join();
    EXPECT_EQ(waited.kind, LinkErrorKind::kInterrupted);
    EXPECT_LT(Clock::now() - started, kLong / 3);

    EXPECT_EQ(link->Execute(kRead, answer).kind, LinkErrorKind::kInterrupted);
    // Nobody's fault: nothing counted, and the second request never went out.
    LinkCounters counters = link->counters();
    EXPECT_EQ(counters.requests, 1u);
    EXPECT_EQ(Failures(counters), 0u);

    // On RTU the next request would first wait a quiet time-out.
    if (wire == Wire::kRtu) continue;
    link->Resume();
    const LinkError resumed = link->Execute(kRead, answer);
    ASSERT_FALSE(resumed) << resumed.message;
    EXPECT_EQ(answer.words, kRight);
  }
}

TEST(LibmodbusLinkTest, ConnectionGoneOrNotOpenCountsAsConnectionLost) {
  FakeSlave peer(Wire::kTcp, [](const Request&) {
    return std::vector<Piece>{{0ms, {}, /*close=*/true}};
  });
  auto link = OpenLink(peer, kPatient);
  ModbusAnswer answer;
  const LinkError gone = link->Execute(kRead, answer);
  EXPECT_EQ(gone.kind, LinkErrorKind::kConnectionGone);
  EXPECT_EQ(gone.message, "Connection reset by peer");
  EXPECT_TRUE(ConnectionGone(gone));

  link->Close();
  const LinkError closed = link->Execute(kRead, answer);
  EXPECT_EQ(closed.kind, LinkErrorKind::kNotOpen);
  EXPECT_EQ(closed.message, "link is not open");
  EXPECT_TRUE(ConnectionGone(closed));
  const LinkCounters counters = link->counters();
  EXPECT_EQ(counters.connections_lost, 2u);
  EXPECT_EQ(Failures(counters), 2u);
}

TEST(LibmodbusLinkTest, AHostNameThatCannotBeResolvedIsNamedSo) {
  LinkSettings settings;
  settings.transport = LinkSettings::Transport::kTcp;
  settings.host = "no-such-unit.invalid";  // never resolves (RFC 6761)
  LibmodbusLink link(settings);
  std::string error;
  ASSERT_FALSE(link.Open(error));
  EXPECT_EQ(error.rfind("cannot open TCP no-such-unit.invalid:502 unit 1: ", 0), 0u) << error;
  EXPECT_NE(error.find("cannot be resolved"), std::string::npos) << error;
}

}  // namespace
}  // namespace smd
