// smdhost --site started while some of its buses cannot be opened: a serial
// adapter not plugged in, a TCP gateway still down. The site runs with what
// is there: the good bus is polled from the start, the others' units are
// lost with the reason the link gives, said once on the console, and they
// are polled as soon as the device or the peer appears.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http_site.h"
#include "support/ports.h"
#include "support/process.h"
#include "tests/support/build_paths.h"

namespace http_test {
namespace {

// Occurrences of `part` in `text`.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// /api/units as JSON; null when it does not answer 200.
Json::Value Units(const ListeningSite& site) {
  httplib::Client client(site.address(), site.port());
  client.set_read_timeout(30, 0);
  const httplib::Result result = client.Get("/api/units");
  if (!result || result->status != 200) return Json::Value();
  return ParseJson(result->body);
}

// ventorq-sim serving on a pseudo-terminal linked at `link`, or on a TCP
// port of loopback; ready once it said where.
std::unique_ptr<test_support::Process> StartSim(const std::string& option,
                                                const std::string& where) {
  auto sim = std::make_unique<test_support::Process>(
      test_support::OwnProgram({test_support::SimProgram(), option, where}));
  EXPECT_NE(sim->NextErrorLine().find("Modbus"), std::string::npos) << sim->error_text();
  return sim;
}

TEST(SmdhostSiteStartTest, BusesThatCannotOpenAtStartAreLostUntilTheirPeerAppears) {
  const std::string device = host_test::TempPath("ttyUSB7");
  auto refusing = std::make_unique<test_support::RefusingPort>();
  const int port = refusing->port();
  ASSERT_GT(port, 0);
  ListeningSite site("start", R"({"name": "plant", "interval": 0.2, "buses": [
      {"name": "bench", "simulate": {}, "units": [{"dataId": 1}]},
      {"name": "rs485", "serial": ")" +
                                  device + R"(", "units": [{"dataId": 2}]},
      {"name": "lan", "tcp": "127.0.0.1:)" +
                                  std::to_string(port) + R"(", "units": [{"dataId": 3}]}]})");
  ASSERT_GT(site.port(), 0) << site.host().error_text();

  Json::Value units;
  const auto states = [&](const char* bench, const char* serial, const char* tcp) {
    units = Units(site);
    return units.size() == 3 && units[0]["state"] == bench && units[1]["state"] == serial &&
           units[2]["state"] == tcp;
  };
  ASSERT_TRUE(Eventually([&] { return states("ok", "lost", "lost"); }, 30s))
      << units.toStyledString() << site.host().error_text();
  EXPECT_FALSE(units[0].isMember("reason"));
  EXPECT_NE(units[1]["reason"].asString().find(device + " 9600 8N1 slave 1: No such file"),
            std::string::npos)
      << units[1];
  EXPECT_NE(units[2]["reason"].asString().find("Connection refused"), std::string::npos)
      << units[2];
  // Said once each, however often the reopening fails alike.
  const std::string said = site.host().error_text();
  EXPECT_EQ(Count(said, "bus rs485: link closed: cannot open RTU " + device), 1u) << said;
  EXPECT_EQ(Count(said, "bus lan: link closed: cannot open TCP 127.0.0.1:"), 1u) << said;
  EXPECT_EQ(Count(said, "link still closed"), 0u) << said;

  const auto serial_sim = StartSim("--pty", device);
  refusing.reset();
  const auto tcp_sim = StartSim("--tcp", "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(Eventually([&] { return states("ok", "ok", "ok"); }, 30s))
      << units.toStyledString() << site.host().error_text();
  EXPECT_FALSE(units[1].isMember("reason"));
  EXPECT_TRUE(units[1]["lastRound"].isString()) << units[1];
  EXPECT_TRUE(units[2]["lastRound"].isString()) << units[2];

  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

}  // namespace
}  // namespace http_test
