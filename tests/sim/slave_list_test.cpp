// The slave lists ventorq-sim takes with --slaves: what reads as which
// addresses, and what is refused with which reason.
#include "sim/slave_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Accepted lists are checked twice, as the addresses parsed and as the text printed back from
// them; refused lists are checked by the message of the exception.
TEST(SlaveList, RangesAndSinglesInTheOrderGiven) {
  const struct {
    const char* text;
    std::vector<int> slaves;
    const char* canonical;  // as the start and closing lines show it
  } kCases[] = {
      {"1-8", {1, 2, 3, 4, 5, 6, 7, 8}, "1-8"},
      {"1,3,5", {1, 3, 5}, "1,3,5"},
      {"1-4,9", {1, 2, 3, 4, 9}, "1-4,9"},
      {"9,1-2", {9, 1, 2}, "9,1-2"},
      {"5-5", {5}, "5"},
      {"247", {247}, "247"},
      {"010", {10}, "10"},  // decimal, not octal
      {"007-9", {7, 8, 9}, "7-9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::vector<int> slaves = sim::ParseSlaveList(c.text);
    EXPECT_EQ(slaves, c.slaves);
    // The text is built from the addresses, not from the input, so 5-5 comes back as 5 and 007-9
    // as 7-9.
    EXPECT_EQ(sim::SlaveListText(slaves), c.canonical);
  }
}

TEST(SlaveList, RefusalsSayWhatIsWrong) {
  const struct {
    const char* text;
    // Only a part of the message has to match; the row with 99999999999 asks for the range alone.
    const char* reason;
  } kCases[] = {
      {"0", "slave address 0 is outside 1..247"},
      {"248", "slave address 248 is outside 1..247"},
      {"1-300", "slave address 300 is outside 1..247"},
      {"99999999999", "outside 1..247"},
      {"3-1", "range 3-1 runs backwards"},
      {"1,1", "slave address 1 is given twice"},
      {"1-4,3", "slave address 3 is given twice"},
      {"a", "'a' is not a decimal address"},
      {"", "'' is not a decimal address"},
      {"1,", "'' is not a decimal address"},
      {",1", "'' is not a decimal address"},
      {"1-", "'1-' is not a decimal address"},
      {"-1", "'-1' is not a decimal address"},
      {"1-2-3", "'1-2-3' is not a decimal address"},
      {"0x10", "'0x10' is not a decimal address"},
      {" 1", "' 1' is not a decimal address"},
      {"+1", "'+1' is not a decimal address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    try {
      sim::ParseSlaveList(c.text);
      // Without this, a list wrongly accepted would pass unnoticed. It does not stop the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // Only invalid_argument is caught. A std::out_of_range from a number conversion is no such
      // exception and would fail the test.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
