// How long the simulated unit waits before it answers, to pace its answers
// like a real unit on a real wire. The line's arithmetic is
// modbus/serial_timing.h's.
#pragma once

#include <chrono>

#include "line_options.h"

namespace sim {

// How long after a whole request has arrived its answer goes out: the fixed
// delay, and with line-rate pacing the wire time of request and answer plus
// the silence that tells the unit the request has ended. The silence after
// the answer is the master's to keep before it sends again.
std::chrono::microseconds AnswerDelay(const LineOptions& line, const FaultOptions& faults,
                                      int request_bytes, int answer_bytes);

}  // namespace sim
