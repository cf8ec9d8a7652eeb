// The simulated unit's command-line options, as ventorq-sim and smdhost
// --simulate share them.
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace {

// Each test runs an argument list through a fresh CLI11 app and checks the SimOptions it filled,
// or the error thrown. The app dies when this returns, so the values must be in options by then.
// The list is a copy because it gets reversed, which leaves the const rows of the refusal table as
// written. No program name goes in front, and parse errors pass through to the caller.
void Parse(std::vector<std::string> args, sim::SimOptions& options) {
  CLI::App app;
  sim::AddSimulationOptions(app, options);
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  app.parse(args);
}

TEST(SimOptions, FillFaultsLineRateSeedAndAlarms) {
  sim::SimOptions options;
  Parse({"--fault-no-answer", "0.1", "--fault-bad-crc", "0.2", "--fault-exception", "1",
         "--fault-wrong-echo", "0", "--fault-delay-ms", "250", "--line-rate", "--seed", "42",
         "--alarm", "0", "--alarm", "175", "--alarm", "7"},
        options);
  EXPECT_DOUBLE_EQ(options.faults.no_answer, 0.1);
  EXPECT_DOUBLE_EQ(options.faults.bad_crc, 0.2);
  EXPECT_DOUBLE_EQ(options.faults.exception, 1);
  EXPECT_DOUBLE_EQ(options.faults.wrong_echo, 0);
  EXPECT_EQ(options.faults.delay_ms, 250);
  EXPECT_TRUE(options.faults.line_rate);
  EXPECT_EQ(options.faults.seed, 42u);
  // Each --alarm adds to the list, and the order given is kept: 0, 175, 7 is not sorted.
  EXPECT_EQ(options.alarms, (std::vector<int>{0, 175, 7}));

  sim::SimOptions defaults;
  // A second, untouched object shows the defaults, and no option is required.
  Parse({}, defaults);
  EXPECT_EQ(defaults.faults.no_answer, 0);
  EXPECT_FALSE(defaults.faults.line_rate);
  EXPECT_EQ(defaults.faults.seed, 1u);
  EXPECT_TRUE(defaults.alarms.empty());
}

TEST(SimOptions, CountsAndCoilsAreDecimal) {
  // CLI11 alone reads a leading zero as octal and 0x as hexadecimal.
  sim::SimOptions options;
  // Read as octal, 010 would give 8 and 0250 would give 168, while 09 is no octal number at all.
  Parse({"--seed", "010", "--fault-delay-ms", "0250", "--alarm", "010", "--alarm", "09"}, options);
  EXPECT_EQ(options.faults.seed, 10u);
  EXPECT_EQ(options.faults.delay_ms, 250);
  EXPECT_EQ(options.alarms, (std::vector<int>{10, 9}));
}

TEST(SimOptions, OutOfRangeValuesAreRefused) {
  const std::vector<std::vector<std::string>> kCases = {
      {"--fault-no-answer", "1.5"},
      {"--fault-bad-crc", "-0.1"},
      {"--fault-exception", "often"},
      {"--fault-wrong-echo", "2"},
      {"--fault-delay-ms", "-1"},
      {"--alarm", "176"},
      {"--alarm", "-1"},
      {"--alarm", "3", "--alarm", "300"},
      {"--seed", "x"},
      {"--seed", "0x10"},
      {"--seed", "-1"},
      {"--seed", "4294967296"},
      {"--alarm", "0x10"},
      {"--fault-delay-ms", "0x10"},
      {"--fault-delay-ms", "60001"},
      {"--line-rate=maybe"},
  };
  for (const auto& args : kCases) {
    SCOPED_TRACE(testing::PrintToString(args));
    sim::SimOptions options;
    // An unknown option throws a ParseError too, so a new row tests its value only if the option
    // name is spelled right.
    EXPECT_THROW(Parse(args, options), CLI::ParseError);
  }
}

}  // namespace
