// The serial line's character format on a command line: --baud, --parity,
// --data-bits and --stop-bits, defined once for ventorq-sim and smdhost
// (smdhost takes them from sim/, as it takes the simulated unit's options).
#pragma once

#include <string>

#include "modbus/character_format.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace sim {

// How a program words the options; each keeps its own help, byte for byte.
struct FormatOptionWording {
  std::string baud_help;  // what the line speed is called
  // smdhost shows a default after the type ("INT=9600"), ventorq-sim at
  // the end of the help ("(default 9600)").
  bool defaults_after_type = false;
  bool parity_any_case = false;  // ventorq-sim takes "e" for "E"
  std::string group;             // empty: CLI11's own "Options"
};

struct FormatOptions {
  CLI::Option* baud = nullptr;
  CLI::Option* parity = nullptr;
  CLI::Option* data_bits = nullptr;
  CLI::Option* stop_bits = nullptr;
};

// Adds the four options to `app`, filling `format`; its values as given
// are the defaults shown. Each option refuses what CheckCharacterFormat
// would: a rate the serial driver does not set up, a parity other than N,
// E or O, data bits other than 7 or 8, stop bits other than 1 or 2.
FormatOptions AddCharacterFormatOptions(CLI::App& app, smd::CharacterFormat& format,
                                        const FormatOptionWording& wording);

}  // namespace sim
