// Serial line settings and the faults a simulated unit can inject; shared by
// ventorq-sim and `smdhost --simulate`.
#pragma once

#include <cstdint>

#include "modbus/character_format.h"

namespace sim {

struct LineOptions {
  smd::CharacterFormat format;
  int slave = 1;
};

// Probabilities are per request, drawn from a generator seeded with `seed`,
// so a run with the same seed injects the same faults.
struct FaultOptions {
  double no_answer = 0;    // request read, nothing sent back
  double bad_crc = 0;      // answer sent with a corrupted CRC
  double exception = 0;    // exception response (slave device failure) instead of the answer
  double wrong_echo = 0;   // a write is applied but its echo carries another value
  int delay_ms = 0;        // added before every answer
  bool line_rate = false;  // answers paced by the wire time at the line's baud rate
  std::uint32_t seed = 1;
};

}  // namespace sim
