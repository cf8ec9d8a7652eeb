#include "slave_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "pty.h"
#include "server_loop.h"

namespace sim {

namespace {

class RtuServer final : public ServerLoop {
 public:
  RtuServer(SimulatedUnit& unit, const LineOptions& line, const FaultOptions& faults,
            std::unique_ptr<PseudoTerminal> pty, const std::string& link_path)
      : ServerLoop(unit, line, faults, true, ModbusEndpoint::Rtu(line, pty->slave_path())),
        pty_(std::move(pty)) {
    if (!link_path.empty()) link_.emplace(link_path, pty_->slave_path());
    Start();
  }
  ~RtuServer() override { Stop(); }

  std::string device_path() const override { return pty_->slave_path(); }
  int port() const override { return 0; }

 private:
  void Run() override {
    const int fd = pty_->master_fd();
    while (WaitReadable(fd)) ServeNext(fd, false);
  }

  std::unique_ptr<PseudoTerminal> pty_;
  std::optional<SymbolicLink> link_;
};

class TcpServer final : public ServerLoop {
 public:
  TcpServer(SimulatedUnit& unit, const std::string& address, int port, const FaultOptions& faults)
      : ServerLoop(unit, LineOptions{}, faults, false, ModbusEndpoint::Tcp(address, port)),
        address_(address) {
    listen_fd_ = endpoint().Listen();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      port_ = ntohs(bound.sin_port);
    }
    Start();
  }
  ~TcpServer() override {
    Stop();
    if (listen_fd_ >= 0) close(listen_fd_);
  }

  std::string device_path() const override { return address_ + ":" + std::to_string(port_); }
  int port() const override { return port_; }

 private:
  void Run() override {
    while (WaitReadable(listen_fd_)) {
      const int client = endpoint().Accept(&listen_fd_);
      if (client < 0) continue;
      while (WaitReadable(client) && ServeNext(client, true)) {
      }
      close(client);
    }
  }

  std::string address_;
  int listen_fd_ = -1;
  int port_ = 0;
};

// libmodbus takes dotted IPv4 addresses only; a name such as "localhost" is
// looked up here.
std::string Ipv4Address(const std::string& host) {
  if (host.empty() || host == "*") return "0.0.0.0";
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    throw std::runtime_error("unknown host " + host);
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

}  // namespace

std::unique_ptr<SlaveServer> SlaveServer::OnPty(SimulatedUnit& unit, const LineOptions& line,
                                                const FaultOptions& faults,
                                                const std::string& link_path) {
  return std::make_unique<RtuServer>(unit, line, faults, std::make_unique<PseudoTerminal>(),
                                     link_path);
}

std::unique_ptr<SlaveServer> SlaveServer::OnTcp(SimulatedUnit& unit, const std::string& host,
                                                int port, const FaultOptions& faults) {
  return std::make_unique<TcpServer>(unit, Ipv4Address(host), port, faults);
}

}  // namespace sim
