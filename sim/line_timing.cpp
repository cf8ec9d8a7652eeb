/*
 * Adds up the pause before an answer from a fixed part and, with line_rate set, the time the line
 * would take.
 */
#include "line_timing.h"

#include "modbus/serial_timing.h"

namespace sim {

std::chrono::microseconds AnswerDelay(const LineOptions& line, const FaultOptions& faults,
                                      int request_bytes, int answer_bytes) {
  // A negative delay_ms counts as zero and cannot shorten the line's share.
  std::chrono::microseconds delay =
      std::chrono::milliseconds(faults.delay_ms > 0 ? faults.delay_ms : 0);
  if (faults.line_rate) {
    delay +=
        smd::WireTime(line.format, request_bytes + answer_bytes) + smd::FrameSilence(line.format);
  }
  return delay;
}

}  // namespace sim
