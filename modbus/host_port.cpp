/*
 * Splits address text into host and port, and joins them again with brackets where the host needs
 * them. Both parsers share ParseAddress and differ only in the lowest port they accept.
 */
#include "modbus/host_port.h"

namespace smd {

namespace {

bool ParseAddress(const std::string& text, int min_port, std::string& host, int& port,
                  std::string& why) {
  // The last colon splits, since an IPv6 host has its own: "[::1]:502" gives "[::1]" and "502".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    why = "expected HOST:PORT";
    return false;
  }
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);  // [IPv6]:PORT
  }
  const std::string digits = text.substr(colon + 1);
  port = 0;
  for (const char c : digits) {
    // Testing the port before each further digit keeps it at 655359 or less, so long input cannot
    // overflow; -1 then fails the range check.
    if (c < '0' || c > '9' || port > kMaxPort) {
      port = -1;
      break;
    }
    port = port * 10 + (c - '0');
  }
  if (port < min_port || port > kMaxPort) {
    why = "port must be " + std::to_string(min_port) + "..65535";
    return false;
  }
  return true;
}

}  // namespace

bool ParseHostPort(const std::string& text, std::string& host, int& port, std::string& why) {
  return ParseAddress(text, 1, host, port, why);
}

bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string& why) {
  return ParseAddress(text, 0, host, port, why);
}

std::string HostPortText(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace smd
