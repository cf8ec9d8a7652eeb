// The serial line's character format: the one check the command lines, the
// site file and the simulated unit's line share, and how a line is shown.
#include "modbus/character_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CharacterFormat, CheckedAndShownAsOne) {
  const struct {
    smd::CharacterFormat format;
    const char* shown;
    const char* error;  // empty: the format is good
  } kCases[] = {
      {{9600, 'N', 8, 1}, "9600 8N1", ""},
      {{19200, 'E', 8, 1}, "19200 8E1", ""},
      {{115200, 'O', 7, 2}, "115200 7O2", ""},
      {{110, 'N', 8, 2}, "110 8N2", ""},
      {{9600, 'X', 8, 1}, "9600 8X1", "parity: 'X' is not N, E or O"},
      // libmodbus takes only upper-case letters; a lower-case one fails at open.
      {{9600, 'e', 8, 1}, "9600 8e1", "parity: 'e' is not N, E or O"},
      {{9600, 'N', 5, 1}, "9600 5N1", "data bits: 5 is outside 7..8"},
      {{9600, 'N', 9, 1}, "9600 9N1", "data bits: 9 is outside 7..8"},
      {{9600, 'N', 8, 0}, "9600 8N0", "stop bits: 0 is outside 1..2"},
      // A rate termios has but libmodbus runs at 9600 without a word.
      {{2000000, 'N', 8, 1}, "2000000 8N1", "baud: 2000000 is no rate the serial driver supports"},
      {{0, 'N', 8, 1}, "0 8N1", "baud: 0 is no rate the serial driver supports"},
      // The first field that is wrong is the one named.
      {{9601, 'X', 5, 3}, "9601 5X3", "baud: 9601 is no rate the serial driver supports"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(smd::FormatText(c.format), c.shown);
    std::string error;
    const bool good = smd::CheckCharacterFormat(c.format, error);
    EXPECT_EQ(good, std::string(c.error).empty());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;  // starts with it
  }
}

TEST(CharacterFormat, RefusedBaudListsTheRatesThatWork) {
  std::string why;
  ASSERT_FALSE(smd::CheckBaud(12345, why));
  EXPECT_EQ(why,
            "12345 is no rate the serial driver supports; one of " + smd::SupportedBaudRates());
  EXPECT_EQ(smd::SupportedBaudRates().rfind("110, 300, 600, 1200, ", 0), 0u);
  for (const int baud : {9600, 19200, 38400, 115200}) {
    EXPECT_TRUE(smd::IsSupportedBaudRate(baud)) << baud;
  }
}

TEST(CharacterFormat, ParityIsOneUpperCaseLetter) {
  const struct {
    const char* text;
    char parsed;  // 0: refused
  } kCases[] = {
      {"N", 'N'}, {"E", 'E'}, {"O", 'O'}, {"e", 0}, {"X", 0}, {"", 0}, {"NE", 0}, {"N ", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    char parity = '?';
    EXPECT_EQ(smd::ParseParity(c.text, parity), c.parsed != 0);
    EXPECT_EQ(parity, c.parsed != 0 ? c.parsed : '?');  // untouched when refused
  }
}

}  // namespace
