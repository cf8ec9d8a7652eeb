// How long frames take on an RS-485 line, for pacing the simulated unit's
// answers like a real unit on a real wire.
#pragma once

#include <chrono>

#include "line_options.h"

namespace sim {

// Bits of one character: start bit, data bits, parity bit if any, stop bits.
int CharacterBits(const LineOptions& line);

// Time on the wire of `characters` characters at the line's baud rate.
std::chrono::microseconds WireTime(const LineOptions& line, int characters);

// The silence that ends an RTU frame: 3.5 characters, fixed at 1.75 ms above
// 19200 baud (Modbus over Serial Line, 2.5.1.1).
std::chrono::microseconds FrameSilence(const LineOptions& line);

// How long after a whole request has arrived its answer goes out: the fixed
// delay, and with line-rate pacing the wire time of request and answer plus
// the silence that tells the unit the request has ended. The silence after
// the answer is the master's to keep before it sends again.
std::chrono::microseconds AnswerDelay(const LineOptions& line, const FaultOptions& faults,
                                      int request_bytes, int answer_bytes);

}  // namespace sim
