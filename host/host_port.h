// A Modbus TCP peer written as HOST:PORT ("192.0.2.10:502", "[::1]:502"),
// on the command line (--tcp) and in a site file's "tcp".
#pragma once

#include <string>

namespace smd {

inline constexpr int kMaxPort = 65535;

// False with `why` saying what is wrong (without repeating the text).
bool ParseHostPort(const std::string& text, std::string& host, int& port, std::string& why);

}  // namespace smd
