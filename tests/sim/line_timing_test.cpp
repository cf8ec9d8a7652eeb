// Wire times the simulated unit paces its answers by.
#include "sim/line_timing.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;

sim::LineOptions Line(int baud, char parity, int data_bits, int stop_bits) {
  sim::LineOptions line;
  line.baud = baud;
  line.parity = parity;
  line.data_bits = data_bits;
  line.stop_bits = stop_bits;
  return line;
}

TEST(LineTiming, CharacterTimeAndSilenceFollowBaudAndFormat) {
  const struct {
    sim::LineOptions line;
    int bits;
    microseconds hundred_characters;
    microseconds silence;
  } kCases[] = {
      {Line(9600, 'N', 8, 1), 10, microseconds(104167), microseconds(3646)},
      {Line(9600, 'E', 8, 1), 11, microseconds(114583), microseconds(4010)},
      {Line(9600, 'N', 8, 2), 11, microseconds(114583), microseconds(4010)},
      {Line(9600, 'O', 7, 2), 11, microseconds(114583), microseconds(4010)},
      {Line(19200, 'N', 8, 1), 10, microseconds(52083), microseconds(1823)},
      // Above 19200 baud the silence no longer shrinks with the character.
      {Line(38400, 'N', 8, 1), 10, microseconds(26042), microseconds(1750)},
      {Line(115200, 'E', 8, 1), 11, microseconds(9549), microseconds(1750)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.line.baud << " " << c.line.parity << c.line.data_bits << c.line.stop_bits);
    EXPECT_EQ(sim::CharacterBits(c.line), c.bits);
    EXPECT_EQ(sim::WireTime(c.line, 100), c.hundred_characters);
    EXPECT_EQ(sim::FrameSilence(c.line), c.silence);
  }
}

TEST(LineTiming, AnswerDelayAddsFixedDelayAndLineTimeWhenPaced) {
  const sim::LineOptions line = Line(9600, 'N', 8, 1);
  sim::FaultOptions faults;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(0));
  faults.delay_ms = 25;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(25000));
  // Reading two registers: 8 request and 9 answer characters, 17.7 ms on
  // the wire, and the 3.5-character silence that ends the request.
  faults.delay_ms = 0;
  faults.line_rate = true;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(17708 + 3646));
  faults.delay_ms = 25;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(25000 + 17708 + 3646));
}

}  // namespace
