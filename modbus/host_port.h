// A TCP address written as HOST:PORT ("192.0.2.10:502", "[::1]:502"): a
// Modbus TCP peer (smdhost's --tcp, a site file's "tcp"), the address
// ventorq-sim serves on, and the host's HTTP and MQTT addresses.
#pragma once

#include <string>

namespace smd {

inline constexpr int kMaxPort = 65535;

// False with `why` saying what is wrong (without repeating the text).
bool ParseHostPort(const std::string& text, std::string& host, int& port, std::string& why);
// An address to listen on, ADDR:PORT as above; port 0 asks for any free one.
bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string& why);
// HOST:PORT again, an IPv6 address in brackets.
std::string HostPortText(const std::string& host, int port);

}  // namespace smd
