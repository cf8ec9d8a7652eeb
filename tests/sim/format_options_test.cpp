// The serial line's options as ventorq-sim and smdhost both define them.
#include "sim/format_options.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

namespace {

sim::FormatOptionWording AnyCase(bool any_case) {
  sim::FormatOptionWording wording;
  wording.baud_help = "Line speed";
  wording.parity_any_case = any_case;
  return wording;
}

// Throws CLI::ParseError when the options are refused.
smd::CharacterFormat Parse(std::vector<std::string> args, bool parity_any_case = false) {
  CLI::App app;
  smd::CharacterFormat format;
  sim::AddCharacterFormatOptions(app, format, AnyCase(parity_any_case));
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  app.parse(args);
  return format;
}

TEST(FormatOptions, FillTheOneFormat) {
  EXPECT_EQ(Parse({"--baud", "19200", "--parity", "E", "--data-bits", "7", "--stop-bits", "2"}),
            (smd::CharacterFormat{19200, 'E', 7, 2}));
  EXPECT_EQ(Parse({}), smd::CharacterFormat{});
  // ventorq-sim takes a parity in either case, and the line gets the letter
  // libmodbus knows; smdhost takes upper case only.
  EXPECT_EQ(Parse({"--parity", "o"}, true).parity, 'O');
  EXPECT_EQ(Parse({"--parity", "E"}, true).parity, 'E');
  EXPECT_THROW(Parse({"--parity", "o"}, false), CLI::ParseError);
}

TEST(FormatOptions, RefuseWhatTheLineCannotRun) {
  const std::vector<std::vector<std::string>> kCases = {
      {"--baud", "9601"},
      {"--baud", "2000000"},
      {"--baud", "fast"},
      {"--baud", "-9600"},
      {"--parity", "X"},
      {"--parity", "NE"},
      {"--data-bits", "5"},
      {"--data-bits", "9"},
      {"--stop-bits", "0"},
      {"--stop-bits", "3"},
      {"--parity", "N", "--parity", "E"},
  };
  for (const auto& args : kCases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_THROW(Parse(args, true), CLI::ParseError);
  }
}

}  // namespace
