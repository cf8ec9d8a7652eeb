#include "line_timing.h"

#include <cmath>

namespace sim {

namespace {

constexpr int kFixedSilenceAboveBaud = 19200;
constexpr std::chrono::microseconds kFixedSilence{1750};
constexpr double kSilenceCharacters = 3.5;
constexpr double kMicrosecondsPerSecond = 1e6;

std::chrono::microseconds Micros(double us) { return std::chrono::microseconds(std::llround(us)); }

}  // namespace

int CharacterBits(const LineOptions& line) {
  const int parity_bits = line.parity == 'N' ? 0 : 1;
  return 1 + line.data_bits + parity_bits + line.stop_bits;
}

std::chrono::microseconds WireTime(const LineOptions& line, int characters) {
  if (line.baud <= 0) return std::chrono::microseconds(0);
  return Micros(static_cast<double>(characters) * CharacterBits(line) * kMicrosecondsPerSecond /
                line.baud);
}

std::chrono::microseconds FrameSilence(const LineOptions& line) {
  if (line.baud > kFixedSilenceAboveBaud) return kFixedSilence;
  if (line.baud <= 0) return std::chrono::microseconds(0);
  return Micros(kSilenceCharacters * CharacterBits(line) * kMicrosecondsPerSecond / line.baud);
}

std::chrono::microseconds AnswerDelay(const LineOptions& line, const FaultOptions& faults,
                                      int request_bytes, int answer_bytes) {
  std::chrono::microseconds delay =
      std::chrono::milliseconds(faults.delay_ms > 0 ? faults.delay_ms : 0);
  if (faults.line_rate) delay += WireTime(line, request_bytes + answer_bytes) + FrameSilence(line);
  return delay;
}

}  // namespace sim
