// smdhost's command line parsed in process: what the accepted words become.
#include "host/app/smdhost_options.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace {

// CLI11 alone would read "010" as eight and "0x10" as sixteen: a person who
// types a leading zero still means decimal.
TEST(SmdhostOptions, CountsAndAddressesAreReadAsDecimal) {
  std::vector<std::string> args{"smdhost",   "--rounds", "010",          "--slave", "010",
                                "--data-id", "0007",     "--timeout-ms", "0500",    "--interval",
                                "0.25",      "--baud",   "19200"};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  CLI::App app;
  smd::HostOptions options;
  const auto simulation = smd::DefineOptions(app, options, "ventorq.so");
  ASSERT_NO_THROW(app.parse(static_cast<int>(argv.size()), argv.data()));
  std::string error;
  ASSERT_TRUE(smd::FinishOptions(options, simulation, error)) << error;
  EXPECT_EQ(options.rounds, 10u);
  EXPECT_EQ(options.slave, 10);
  EXPECT_EQ(options.data_id, 7u);
  EXPECT_EQ(options.timeout_ms, 500);
  EXPECT_DOUBLE_EQ(options.interval, 0.25);
  EXPECT_EQ(options.format.baud, 19200);
}

}  // namespace
