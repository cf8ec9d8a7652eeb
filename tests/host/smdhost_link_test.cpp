// smdhost as a process against a scripted TCP peer: a stop is honoured at
// once even while the peer drips an answer, and the failed rounds add up to
// the link's counters in the summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "scripted_peer.h"

namespace {

using host_test::Exit;
using host_test::HostProcess;
using link_test::Bytes;
using link_test::Frame;
using link_test::Piece;
using link_test::Request;
using link_test::ScriptedPeer;
using link_test::Wire;
using namespace std::chrono_literals;

std::vector<std::string> HostArgs(const ScriptedPeer& peer, const std::string& timeout_ms) {
  const smd::LinkSettings settings = peer.Settings(1s);
  return {"--tcp",        settings.host + ":" + std::to_string(settings.port),
          "--slave",      std::to_string(link_test::kUnit),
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
  ScriptedPeer peer(Wire::kTcp, [](int, const Request& r) {
    const Bytes frame = Frame(Wire::kTcp, r, link_test::ZerosAnswerPdu(r));
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      pieces.push_back({static_cast<int>(i) * 250ms, {frame[i]}});
    }
    return pieces;
  });
  HostProcess host(HostArgs(peer, "60000"));
  ASSERT_TRUE(peer.WaitForRequests(1));
  const Exit exit = host.Finish(SIGTERM, 10s);
  ASSERT_TRUE(exit.in_time) << exit.err;
  EXPECT_EQ(exit.status, 0) << exit.err;
  // The round the stop cut short is nobody's failure.
  EXPECT_EQ(SummaryFigure(exit.err, "rounds completed"), 0) << exit.err;
  EXPECT_EQ(SummaryFigure(exit.err, "failed"), 0) << exit.err;
  EXPECT_EQ(exit.err.find("round 1 failed"), std::string::npos) << exit.err;
}

TEST(SmdhostLinkTest, FailedRoundsAddUpToTheLinkCounters) {
  // A unit holding zeros that fails chosen requests, each a different way.
  struct Fault {
    int request;  // counted from 0 over the whole run
    const char* name;
  };
  const Fault kFaults[] = {{3, "no answer"},
                           {30, "another unit id"},
                           {55, "exception 9"},
                           {80, "protocol id 1"},
                           {105, "connection closed"}};
  ScriptedPeer peer(Wire::kTcp, [&](int index, const Request& r) {
    const Bytes right = Frame(Wire::kTcp, r, link_test::ZerosAnswerPdu(r));
    std::string fault;
    for (const Fault& f : kFaults) {
      if (f.request == index) fault = f.name;
    }
    if (fault == "no answer") return std::vector<Piece>{};
    if (fault == "another unit id") {
      Bytes other = right;
      other[6] ^= 0x01;
      return std::vector<Piece>{{0ms, other}};
    }
    if (fault == "exception 9") {
      return std::vector<Piece>{
          {0ms, Frame(Wire::kTcp, r, {static_cast<std::uint8_t>(r.pdu[0] | 0x80), 9})}};
    }
    if (fault == "protocol id 1") {
      Bytes other = right;
      other[3] = 1;
      return std::vector<Piece>{{0ms, other}};
    }
    if (fault == "connection closed") return std::vector<Piece>{{0ms, {}, true}};
    return std::vector<Piece>{{0ms, right}};
  });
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

}  // namespace
