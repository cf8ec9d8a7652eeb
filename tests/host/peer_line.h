// What the host tests' own Modbus slaves share (scripted_peer.h plays
// answers by a timed script, hostile_peer.h forges them): the wires they
// serve on, a listening socket on a free loopback port, how many written
// bytes still wait for the link, where a request ends, and the answers
// every slave words alike.
#pragma once

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_peer {

using Bytes = std::vector<std::uint8_t>;

enum class Wire { kTcp, kRtu };

// Modbus TCP's MBAP header: transaction id, protocol id, length, unit id.
inline constexpr std::size_t kMbapLength = 7;

// A socket listening on a free loopback port, `port` set to it; -1 (errno
// saying why) when the system refuses.
inline int ListenOnLoopback(int& port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// What the peer wrote and the link has not taken yet. TCP: bytes sent on
// `line` and not yet acknowledged by the link's end. RTU: bytes waiting to
// be read at the link's side of the pseudo-terminal, seen through
// `observer`, a second opening of that side (the pair hands written bytes
// on through a kernel worker, which lags under load). -1 when the system
// does not say.
inline int WaitingForTheLink(Wire wire, int line, int observer) {
  int bytes = 0;
  if (wire == Wire::kTcp) return ioctl(line, TIOCOUTQ, &bytes) == 0 ? bytes : -1;
  return ioctl(observer, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// The length of the whole request at the front of `input`, or 0 while it
// is not all there.
inline std::size_t WholeRequest(Wire wire, const Bytes& input) {
  if (wire == Wire::kTcp) {
    if (input.size() < kMbapLength) return 0;
    const std::size_t length = 6u + (input[4] << 8 | input[5]);
    return input.size() >= length ? length : 0;
  }
  if (input.size() < 2) return 0;
  // Functions 01 to 06: address and quantity or value; 15 and 16 carry a
  // byte count and the values.
  std::size_t length = 8;
  if (input[1] == 0x0F || input[1] == 0x10) {
    if (input.size() < 7) return 0;
    length = 9u + input[6];
  }
  return input.size() >= length ? length : 0;
}

// A read's answer PDU holding `words`, high byte first.
inline Bytes RegistersPdu(std::uint8_t function, const std::vector<std::uint16_t>& words) {
  Bytes pdu{function, static_cast<std::uint8_t>(2 * words.size())};
  for (const std::uint16_t w : words) {
    pdu.push_back(static_cast<std::uint8_t>(w >> 8));
    pdu.push_back(static_cast<std::uint8_t>(w & 0xFF));
  }
  return pdu;
}

// A write's echo: function, address, then the value or the count, as
// requested.
inline Bytes EchoPdu(const Bytes& request_pdu) {
  return Bytes(request_pdu.begin(),
               request_pdu.begin() +
                   static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, request_pdu.size())));
}

}  // namespace test_peer
