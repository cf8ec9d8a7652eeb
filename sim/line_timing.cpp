#include "line_timing.h"

#include "modbus/serial_timing.h"

namespace sim {

std::chrono::microseconds AnswerDelay(const LineOptions& line, const FaultOptions& faults,
                                      int request_bytes, int answer_bytes) {
  std::chrono::microseconds delay =
      std::chrono::milliseconds(faults.delay_ms > 0 ? faults.delay_ms : 0);
  if (faults.line_rate) {
    const smd::CharacterFormat format{line.baud, line.parity, line.data_bits, line.stop_bits};
    delay += smd::WireTime(format, request_bytes + answer_bytes) + smd::FrameSilence(format);
  }
  return delay;
}

}  // namespace sim
