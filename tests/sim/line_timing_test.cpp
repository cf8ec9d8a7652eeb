// The delay the simulated unit paces its answers by; the line arithmetic
// under it is tests/modbus/serial_timing_test.cpp's.
#include "sim/line_timing.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;

TEST(LineTiming, AnswerDelayAddsFixedDelayAndLineTimeWhenPaced) {
  // Even parity: 11 bits a character, so the line's whole format is paced by.
  const sim::LineOptions line{{9600, 'E', 8, 1}};
  sim::FaultOptions faults;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(0));
  faults.delay_ms = 25;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(25000));
  // Reading two registers: 8 request and 9 answer characters, 19.5 ms on
  // the wire, and the 3.5-character silence that ends the request.
  faults.delay_ms = 0;
  faults.line_rate = true;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(19479 + 4011));
  faults.delay_ms = 25;
  EXPECT_EQ(sim::AnswerDelay(line, faults, 8, 9), microseconds(25000 + 19479 + 4011));
}

}  // namespace
