// Character and frame times on a serial line: the silence the master keeps
// before a request and the pace of the simulated unit's answers.
#include "modbus/serial_timing.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;

smd::CharacterFormat Format(int baud, char parity, int data_bits, int stop_bits) {
  return {baud, parity, data_bits, stop_bits};
}

TEST(SerialTiming, CharacterTimeAndSilenceFollowBaudAndFormat) {
  const struct {
    smd::CharacterFormat format;
    int bits;
    microseconds hundred_characters;
    microseconds silence;
  } kCases[] = {
      {Format(9600, 'N', 8, 1), 10, microseconds(104167), microseconds(3646)},
      {Format(9600, 'E', 8, 1), 11, microseconds(114583), microseconds(4011)},
      {Format(9600, 'N', 8, 2), 11, microseconds(114583), microseconds(4011)},
      {Format(9600, 'O', 7, 2), 11, microseconds(114583), microseconds(4011)},
      {Format(19200, 'N', 8, 1), 10, microseconds(52083), microseconds(1823)},
      // A silence of whole microseconds is not rounded past itself.
      {Format(10000, 'N', 8, 1), 10, microseconds(100000), microseconds(3500)},
      // Above 19200 baud the silence no longer shrinks with the character.
      {Format(38400, 'N', 8, 1), 10, microseconds(26042), microseconds(1750)},
      {Format(115200, 'E', 8, 1), 11, microseconds(9549), microseconds(1750)},
      // A line without a baud rate takes no time rather than dividing by zero.
      {Format(0, 'N', 8, 1), 10, microseconds(0), microseconds(0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.format.baud << " " << c.format.parity << c.format.data_bits
                                    << c.format.stop_bits);
    EXPECT_EQ(smd::CharacterBits(c.format), c.bits);
    EXPECT_EQ(smd::WireTime(c.format, 100), c.hundred_characters);
    EXPECT_EQ(smd::FrameSilence(c.format), c.silence);
  }
}

}  // namespace
