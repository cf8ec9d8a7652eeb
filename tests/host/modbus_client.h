// A Modbus TCP client of the test's own, on raw sockets: it sends exactly
// the bytes a test gives (a whole request, half of one, garbage) and reads
// whatever comes back within a bounded wait, so a test sees both a normal
// answer and a server that closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace modbus_test {

using Bytes = std::vector<std::uint8_t>;

class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool Send(const Bytes& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The answer's PDU to `pdu` sent to `unit`; none when the server closed
  // the connection or said nothing within `patience`.
  std::optional<Bytes> Ask(std::uint8_t unit, const Bytes& pdu,
                           std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    ++transaction_;
    Bytes frame{static_cast<std::uint8_t>(transaction_ >> 8),
                static_cast<std::uint8_t>(transaction_),
                0,
                0,
                0,
                static_cast<std::uint8_t>(pdu.size() + 1),
                unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    if (!Send(frame)) return std::nullopt;
    const std::optional<Bytes> answer = Receive(patience);
    if (!answer || answer->size() < 8) return std::nullopt;
    if ((*answer)[0] != frame[0] || (*answer)[1] != frame[1] || (*answer)[6] != unit) {
      return std::nullopt;
    }
    return Bytes(answer->begin() + 7, answer->end());
  }

  // One whole answer frame; none when closed or nothing whole came in time.
  std::optional<Bytes> Receive(std::chrono::milliseconds patience) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (got.size() < 6 || got.size() < 6u + ((got[4] << 8) | got[5])) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      std::uint8_t buffer[300];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Whether the server closed the connection within `patience`.
  bool ClosedByServer(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
      std::uint8_t buffer[300];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }

 private:
  const int fd_;
  bool connected_ = false;
  std::uint16_t transaction_ = 0;
};

// Read requests: function, address, count.
inline Bytes Read(std::uint8_t function, std::uint16_t address, std::uint16_t count) {
  return {function, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

// Write Single Register / Coil: function, address, value.
inline Bytes Write(std::uint8_t function, std::uint16_t address, std::uint16_t value) {
  return Read(function, address, value);
}

// The registers of a read answer (function, byte count, words); empty
// when it is an exception or not whole.
inline std::vector<std::uint16_t> Words(const std::optional<Bytes>& pdu) {
  std::vector<std::uint16_t> words;
  if (!pdu || pdu->size() < 2 || ((*pdu)[0] & 0x80) != 0 || pdu->size() != 2u + (*pdu)[1]) {
    return words;
  }
  for (std::size_t i = 2; i + 1 < pdu->size(); i += 2) {
    words.push_back(static_cast<std::uint16_t>(((*pdu)[i] << 8) | (*pdu)[i + 1]));
  }
  return words;
}

// The exception code of an exception answer; 0 when it is none.
inline int ExceptionOf(const std::optional<Bytes>& pdu) {
  return pdu && pdu->size() == 2 && ((*pdu)[0] & 0x80) != 0 ? (*pdu)[1] : 0;
}

}  // namespace modbus_test
