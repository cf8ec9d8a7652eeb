/*
 * Works out times on the line as a number of bits divided by the baud rate, in whole 64-bit
 * arithmetic with no floating point.
 */
#include "modbus/serial_timing.h"

#include <cstdint>

namespace smd {

namespace {

constexpr int kFixedSilenceAboveBaud = 19200;
constexpr std::chrono::microseconds kFixedSilence{1750};
// 3.5 characters, kept in halves so that the arithmetic stays whole.
constexpr std::int64_t kSilenceHalfCharacters = 7;
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

int CharacterBits(const CharacterFormat& format) {
  const int parity_bits = format.parity == 'N' ? 0 : 1;
  return 1 + format.data_bits + parity_bits + format.stop_bits;
}

std::chrono::microseconds WireTime(const CharacterFormat& format, int characters) {
  if (format.baud <= 0) return std::chrono::microseconds(0);
  const std::int64_t bit_micros =
      std::int64_t{characters} * CharacterBits(format) * kMicrosecondsPerSecond;
  // Half the divisor is added so that the division rounds to nearest: 8 characters of 10 bits at
  // 9600 baud are 80000000 / 9600 = 8333.33, giving 8333.
  return std::chrono::microseconds((bit_micros + format.baud / 2) / format.baud);
}

std::chrono::microseconds FrameSilence(const CharacterFormat& format) {
  if (format.baud > kFixedSilenceAboveBaud) return kFixedSilence;
  if (format.baud <= 0) return std::chrono::microseconds(0);
  const std::int64_t half_bit_micros =
      kSilenceHalfCharacters * CharacterBits(format) * kMicrosecondsPerSecond;
  const std::int64_t halves_per_second = 2 * std::int64_t{format.baud};
  // Adding the divisor less one rounds up: 10-bit characters at 9600 baud give 70000000 / 19200 =
  // 3645.83, so 3646.
  return std::chrono::microseconds((half_bit_micros + halves_per_second - 1) / halves_per_second);
}

}  // namespace smd
