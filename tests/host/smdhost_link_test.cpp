// smdhost as a process against Modbus TCP peers other than the simulated
// unit: fake slaves that drip answers, fail chosen requests or forge frames
// (support/fake_slave.h), and a slave we did not write. A stop is honoured
// at once even while an answer drips; the failed rounds add up to the
// link's counters in the summary; the records hold only the answers to the
// host's own requests, and a late echo never confirms a command.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "support/fake_slave.h"
#include "support/ports.h"
#include "support/process.h"

namespace {

using fake_slave::Answer;
using fake_slave::Bytes;
using fake_slave::FakeSlave;
using fake_slave::Frame;
using fake_slave::Piece;
using fake_slave::Request;
using fake_slave::Wire;
using host_test::Exit;
using host_test::HostProcess;
using namespace std::chrono_literals;

std::vector<std::string> HostArgs(const FakeSlave& peer, const std::string& timeout_ms) {
  return {"--tcp",        "127.0.0.1:" + std::to_string(peer.port()),
          "--slave",      std::to_string(fake_slave::kUnit),
          "--interval",   "0",
          "--timeout-ms", timeout_ms};
}

// The figure before `label` in the summary line, e.g. "rounds completed".
long SummaryFigure(const std::string& err, const std::string& label) {
  std::smatch line;
  if (!std::regex_search(err, line, std::regex("smdhost: [^\n]*"))) return -1;
  const std::string summary = line.str();
  std::smatch match;
  if (!std::regex_search(summary, match, std::regex("(\\d+) " + label))) return -1;
  return std::stol(match[1]);
}

TEST(SmdhostLinkTest, SigtermEndsTheRunAtOnceWhileAnAnswerDrips) {
  // Every answer comes one byte every 250 ms (a whole round would take
  // minutes) under a time-out of a minute.
  FakeSlave peer(Wire::kTcp, [](const Request& r) {
    const Bytes frame = Answer(Wire::kTcp, r, fake_slave::ZerosAnswerPdu(r));
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      pieces.push_back({static_cast<int>(i) * 250ms, {frame[i]}});
    }
    return pieces;
  });
  HostProcess host(HostArgs(peer, "60000"));
  ASSERT_GE(peer.WaitForRequests(1), 1u);
  const Exit exit = host.Finish(SIGTERM, 10s);
  ASSERT_TRUE(exit.in_time) << exit.err;
  EXPECT_EQ(exit.status, 0) << exit.err;
  // The round the stop cut short is nobody's failure.
  EXPECT_EQ(SummaryFigure(exit.err, "rounds completed"), 0) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "failed"), 0) << exit.err;
  EXPECT_EQ(exit.err.find("round 1 failed"), std::string::npos) << exit.err;
}

// A unit holding zeros that fails chosen requests, each a different way.
std::vector<Piece> FailingChosenRequests(const Request& r) {
  struct Fault {
    int request;  // counted from 0 over the whole run
    const char* name;
  };
  const Fault kFaults[] = {{3, "no answer"},
                           {30, "another unit id"},
                           {55, "exception 9"},
                           {80, "protocol id 1"},
                           {105, "connection closed"}};
  Frame frame = fake_slave::Reply(r, fake_slave::ZerosAnswerPdu(r));
  std::string fault;
  for (const Fault& f : kFaults) {
    if (f.request == r.index) fault = f.name;
  }
  if (fault == "no answer") return {};
  if (fault == "connection closed") return {{0ms, {}, true}};
  if (fault == "another unit id") frame.unit ^= 0x01;
  if (fault == "exception 9") frame.pdu = fake_slave::ExceptionPdu(r.function(), 9);
  if (fault == "protocol id 1") frame.protocol = 1;
  return {{0ms, fake_slave::Encode(Wire::kTcp, frame)}};
}

TEST(SmdhostLinkTest, FailedRoundsAddUpToTheLinkCounters) {
  FakeSlave peer(Wire::kTcp, FailingChosenRequests);
  // The one unanswered request waits the time-out out; every other answer
  // is written at once, and 2 s is far beyond what even a machine ten
  // times slower, under ThreadSanitizer, takes to carry it over loopback.
  std::vector<std::string> args = HostArgs(peer, "2000");
  args.insert(args.end(), {"--rounds", "5"});
  const Exit exit = HostProcess(args).Finish(0, 120s);
  ASSERT_TRUE(exit.in_time) << exit.err;
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "rounds completed"), 5) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "CRC errors"), 0) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "exception responses"), 1) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "connections lost"), 1) << exit.err;
  // Should a clean answer still come late, it adds a time-out and a failed
  // round, and its late arrival a bad frame no request explains; the sums
  // must hold all the same.
  const long timeouts = SummaryFigure(exit.err, "timeouts");
  const long late = timeouts - 1;
  EXPECT_GE(late, 0) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "failed"), 5 + late) << exit.err;
  const long bad_frames = SummaryFigure(exit.err, "bad frames");
  EXPECT_GE(bad_frames, 2) << exit.err;
  EXPECT_LE(bad_frames, 2 + late) << exit.err;
  EXPECT_NE(exit.err.find("exception 9 (not defined by Modbus)"), std::string::npos) << exit.err;
}

// ---- a unit whose every coil and register holds a value of its own ----

// The pattern the peers of the tests below serve from address 0: every
// polled coil and register has its own value, and a simulated unit's
// model holding the same gives the record to expect.
bool PatternCoil(int address) { return address % 3 == 0; }
std::uint16_t PatternRegister(int address) { return static_cast<std::uint16_t>(7 * address + 3); }

// What no answer to a poll holds: the forgeries' values.
constexpr std::uint16_t kPoison = 0xBAD0;

// The answer to a poll or a write from the pattern; with `poison`, every
// coil and register the other way.
Frame Served(const Request& request, bool poison) {
  const int address = request.address();
  if (request.function() == fake_slave::kReadCoils) {
    std::vector<bool> coils;
    for (int i = 0; i < request.quantity(); ++i) {
      coils.push_back(PatternCoil(address + i) != poison);
    }
    return fake_slave::Reply(request, fake_slave::CoilsPdu(coils));
  }
  if (request.function() == fake_slave::kReadHoldingRegisters) {
    std::vector<std::uint16_t> words;
    for (int i = 0; i < request.quantity(); ++i) {
      words.push_back(poison ? static_cast<std::uint16_t>(kPoison + i)
                             : PatternRegister(address + i));
    }
    return fake_slave::Reply(request, fake_slave::RegistersPdu(words));
  }
  return fake_slave::Reply(request, fake_slave::EchoPdu(request));
}

// The polled part of a record of the pattern, in hex as events carry it.
std::string ExpectedPolledHex() {
  sim::SimulatedUnit unit;
  unit.set_frozen(true);
  unit.With([](sim::UnitModel& model) {
    for (int a = 0; a < 1000; ++a) {
      model.set_coil(a, PatternCoil(a));
      model.set_reg(a, PatternRegister(a));
    }
  });
  return host_test::Hex(host_test::Polled(host_test::ReferenceRecord(unit)));
}

// smdhost against the TCP slave on `port` for `rounds` rounds; its events.
std::vector<Json::Value> RunHostAgainst(int port, int rounds, std::chrono::milliseconds timeout,
                                        const std::vector<std::string>& extra) {
  const std::string events_path = host_test::TempPath("events.jsonl");
  std::vector<std::string> args{"--tcp",        "127.0.0.1:" + std::to_string(port),
                                "--rounds",     std::to_string(rounds),
                                "--interval",   "0",
                                "--timeout-ms", std::to_string(timeout.count()),
                                "--events",     events_path};
  args.insert(args.end(), extra.begin(), extra.end());
  const Exit exit = host_test::RunHost(args);
  EXPECT_TRUE(exit.in_time) << exit.err;
  EXPECT_EQ(exit.status, 0) << exit.err;
  return host_test::ReadEvents(events_path);
}

// Every record published holds the pattern, and nothing else; at least
// `rounds` of them.
void ExpectRecordsHoldOnlyThePattern(const std::vector<Json::Value>& events, int rounds) {
  const std::string expected = ExpectedPolledHex();
  ASSERT_EQ(expected.size(), 2 * host_test::kPolledBytes);
  int records = 0;
  for (const Json::Value& e : events) {
    if (e["event"].asString() != "record") continue;
    ++records;
    EXPECT_EQ(e["hex"].asString().substr(0, expected.size()), expected) << "record " << records;
  }
  EXPECT_GE(records, rounds);
}

// The results of the command events, in order.
std::vector<int> CommandResults(const std::vector<Json::Value>& events) {
  std::vector<int> results;
  for (const Json::Value& e : events) {
    if (e["event"].asString() == "command") results.push_back(e["result"].asInt());
  }
  return results;
}

// Each answer of the poll comes after a forged one with the other values
// (another transaction id, another unit id, a foreign protocol id in
// turn): the rounds complete, and the records hold none of the forgeries.
TEST(SmdhostLinkTest, PublishesOnlyTheAnswersToItsOwnRequests) {
  // The right answer this much after the forged one: a host that gave up
  // on the request, or drained the line, has this long to do so.
  constexpr auto kRightAnswerAfter = 100ms;
  FakeSlave peer(Wire::kTcp, [](const Request& r) {
    Frame forged = Served(r, true);
    switch (r.index % 3) {
      case 0:
        forged.transaction = static_cast<std::uint16_t>(r.transaction - 1);
        break;
      case 1:
        forged.unit = static_cast<std::uint8_t>(r.unit + 1);
        break;
      default:
        forged.protocol = 1;  // only the low byte set, as a careless check misses
    }
    return std::vector<Piece>{
        {0ms, fake_slave::Encode(Wire::kTcp, forged)},
        {kRightAnswerAfter, fake_slave::Encode(Wire::kTcp, Served(r, false))}};
  });
  // Nothing waits the time-out out: it may be far longer than the pause
  // plus what a machine ten times slower adds.
  constexpr int kRounds = 2;
  ExpectRecordsHoldOnlyThePattern(RunHostAgainst(peer.port(), kRounds, 5000ms, {}), kRounds);
}

// The same command three times: the first write goes unanswered; its echo
// comes late, once the second write has gone out, and must not confirm
// it; the third write is answered and confirmed.
TEST(SmdhostLinkTest, ALateEchoNeverConfirmsTheNextCommand) {
  FakeSlave peer(Wire::kTcp, [writes = std::vector<Request>()](const Request& r) mutable {
    const auto now = [](const Frame& frame) {
      return std::vector<Piece>{{0ms, fake_slave::Encode(Wire::kTcp, frame)}};
    };
    if (!fake_slave::IsWrite(r.function())) return now(Served(r, false));
    writes.push_back(r);
    if (writes.size() == 2) return now(Served(writes[0], false));
    if (writes.size() >= 3) return now(Served(r, false));
    return std::vector<Piece>{};
  });
  // Two writes wait the time-out out; the answers that must be taken come
  // at once, and a second is far beyond what they need on any machine.
  constexpr int kRounds = 2;
  const std::vector<Json::Value> events = RunHostAgainst(
      peer.port(), kRounds, 1000ms,
      {"--command", "106:words:22", "--command", "106:words:22", "--command", "106:words:22"});
  EXPECT_EQ(CommandResults(events), (std::vector<int>{-1, -1, 1}));
  ExpectRecordsHoldOnlyThePattern(events, kRounds);
}

// A Modbus TCP slave we did not write (Debian's pymodbus) serving the
// pattern on the loopback port argv[1].
constexpr char kPymodbusSlave[] = R"(
import logging, sys
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer
logging.basicConfig(level=logging.ERROR)
coils = ModbusSequentialDataBlock(0, [a % 3 == 0 for a in range(1000)])
registers = ModbusSequentialDataBlock(0, [(7 * a + 3) & 0xFFFF for a in range(1000)])
unit = ModbusSlaveContext(co=coils, hr=registers, zero_mode=True)
StartTcpServer(context=ModbusServerContext(slaves=unit, single=True),
               address=("127.0.0.1", int(sys.argv[1])))
)";

// Our host against that slave: the round's record holds the peer's values
// at the addresses the unit's map names, and a register write is confirmed
// from the peer's own echo. An independent reading of the protocol, which
// a slave of our own making cannot give.
TEST(SmdhostLinkTest, PollsAndCommandsAnIndependentTcpSlave) {
  const int port = test_support::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  test_support::Process peer({"/usr/bin/python3", "-c", kPymodbusSlave, std::to_string(port)});
  ASSERT_TRUE(test_support::WaitUntilAccepting(port, 20s))
      << "the pymodbus slave did not start: " << peer.error_text();

  const std::vector<Json::Value> events =
      RunHostAgainst(port, 1, 500ms, {"--command", "206:words:500,42"});
  ExpectRecordsHoldOnlyThePattern(events, 1);
  EXPECT_EQ(CommandResults(events), std::vector<int>{1});
}

}  // namespace
