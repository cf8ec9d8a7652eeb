#include "listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace smd::web {

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

int BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

// One address; the errno of the step that failed, 0 when it listens.
int TryListen(const addrinfo& address, int backlog, int& fd) {
  fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return errno;
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      bind(fd, address.ai_addr, address.ai_addrlen) == 0 && listen(fd, backlog) == 0) {
    return 0;
  }
  const int why = errno;
  close(fd);
  fd = -1;
  return why;
}

}  // namespace

std::optional<ListenSocket> OpenListenSocket(const std::string& host, int port, int backlog,
                                             std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up =
      getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) {
    error = gai_strerror(looked_up);
    return std::nullopt;
  }
  const AddressList addresses(found, &freeaddrinfo);
  int why = EADDRNOTAVAIL;
  for (const addrinfo* each = addresses.get(); each; each = each->ai_next) {
    int fd = -1;
    why = TryListen(*each, backlog, fd);
    if (why == 0) return ListenSocket{fd, BoundPort(fd)};
  }
  error = std::strerror(why);
  return std::nullopt;
}

}  // namespace smd::web
