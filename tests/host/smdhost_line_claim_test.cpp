// One master per serial line, between processes: while smdhost polls a
// line, a second smdhost on it and a second ventorq-sim taking over its
// name are refused, naming the holder, with status 1; the first one's
// rounds go on untouched.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "support/process.h"
#include "tests/support/build_paths.h"

namespace {

using host_test::Eventually;
using host_test::Exit;
using host_test::HostProcess;
using namespace std::chrono_literals;

// The number of the last "round N ok" line; 0 before the first.
long LastRoundOk(const std::string& err) {
  long last = 0;
  const std::regex ok(R"(round (\d+) ok)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), ok); it != std::sregex_iterator();
       ++it) {
    last = std::stol((*it)[1]);
  }
  return last;
}

// The holder's command as the system names it: under an emulator (the
// controller's build tried on this machine), the emulator's.
std::string CommandOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(SmdhostLineClaimTest, ASecondMasterOnAHeldLineIsRefusedAndTheFirstGoesOn) {
  const std::string line = host_test::TempPath("ttyS0");
  test_support::Process sim(test_support::OwnProgram({test_support::SimProgram(), "--pty", line}));
  ASSERT_NE(sim.NextErrorLine().find("linked at " + line), std::string::npos) << sim.error_text();
  HostProcess first({"--serial", line, "--interval", "0"});
  ASSERT_TRUE(Eventually([&] { return LastRoundOk(first.error_text()) >= 1; }, 30s))
      << first.error_text();

  const std::string holder =
      "in use by pid " + std::to_string(first.pid()) + " (" + CommandOf(first.pid()) + ")";
  EXPECT_NE(CommandOf(first.pid()), "");
  const struct {
    const char* title;
    std::vector<std::string> argv;
    std::string said;
  } kSecondMasters[] = {
      {"smdhost",
       test_support::OwnProgram(
           {test_support::SmdhostProgram(), "--serial", line, "--rounds", "1"}),
       "smdhost: cannot open RTU " + line + " 9600 8N1 slave 1: " + holder + "\n"},
      {"ventorq-sim", test_support::OwnProgram({test_support::SimProgram(), "--pty", line}),
       "ventorq-sim: " + line + ": " + holder + "\n"},
  };
  for (const auto& second : kSecondMasters) {
    SCOPED_TRACE(second.title);
    const long before = LastRoundOk(first.error_text());
    const Exit exit = test_support::Process(second.argv).Finish(0, 30s);
    ASSERT_TRUE(exit.in_time) << exit.err;
    EXPECT_EQ(exit.status, 1) << exit.err;
    EXPECT_EQ(exit.err, second.said);
    // Two more whole rounds after the refusal: the line was never shared.
    EXPECT_TRUE(Eventually([&] { return LastRoundOk(first.error_text()) >= before + 2; }, 30s))
        << first.error_text();
  }
  const Exit exit = first.Finish(SIGTERM);
  EXPECT_TRUE(exit.in_time);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.err.find(" 0 failed"), std::string::npos) << exit.err;
}

}  // namespace
