// How long characters and frames take on a serial line: the silence a
// master keeps before it sends, and the pace of the simulated unit's
// answers, are both worked out here.
#pragma once

#include <chrono>

#include "modbus/character_format.h"

namespace smd {

// Bits of one character: start bit, data bits, parity bit if any, stop bits.
int CharacterBits(const CharacterFormat& format);

// Time on the wire of `characters` characters, to the nearest microsecond;
// zero for a line without a baud rate.
std::chrono::microseconds WireTime(const CharacterFormat& format, int characters);

// The silence that ends an RTU frame: 3.5 characters, fixed at 1.75 ms above
// 19200 baud (Modbus over Serial Line, 2.5.1.1). Rounded up to the
// microsecond, so that a master waiting it out never keeps a shorter one.
std::chrono::microseconds FrameSilence(const CharacterFormat& format);

}  // namespace smd
