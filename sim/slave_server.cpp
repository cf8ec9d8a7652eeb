/*
 * Supplies the two transports under ServerLoop: a pseudo-terminal for RTU and a listening socket
 * for TCP. The factories check the slave list, then construct a server that starts its thread as
 * the last step, once its descriptors are ready. The destructors stop that thread before anything
 * it uses is released. On the thread, Run alternates between waiting and serving one request; TCP
 * wraps this in a loop that takes one client after another.
 */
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

std::vector<int> AddressesOf(const std::vector<SimulatedSlave>& slaves) {
  std::vector<int> addresses;
  for (const SimulatedSlave& s : slaves) addresses.push_back(s.slave);
  return addresses;
}

class RtuServer final : public ServerLoop {
 public:
  // The base class is initialised before pty_, so `pty` still owns the terminal when its path is
  // read for the endpoint, and is moved from only afterwards.
  RtuServer(const std::vector<SimulatedSlave>& slaves, const LineOptions& line,
            std::unique_ptr<PseudoTerminal> pty, const std::string& link_path)
      : ServerLoop(slaves, line, true,
                   ModbusEndpoint::Rtu(line, pty->slave_path(), AddressesOf(slaves))),
        pty_(std::move(pty)) {
    // Making the link can throw, and a constructor that throws never reaches ~RtuServer and its
    // Stop(), so this comes before Start().
    if (!link_path.empty()) link_.emplace(link_path, pty_->slave_path());
    Start();
  }
  ~RtuServer() override { Stop(); }

  std::string device_path() const override { return pty_->slave_path(); }
  int port() const override { return 0; }

 private:
  void Run() override {
    // ServeNext's result is ignored: a master that closes the device does not end the loop, and
    // another can open it later.
    const int fd = pty_->master_fd();
    while (WaitReadable(fd, false)) ServeNext(fd, false);
  }

  std::unique_ptr<PseudoTerminal> pty_;
  std::optional<SymbolicLink> link_;
};

class TcpServer final : public ServerLoop {
 public:
  TcpServer(const std::vector<SimulatedSlave>& slaves, const std::string& address, int port)
      : ServerLoop(slaves, LineOptions{}, false, ModbusEndpoint::Tcp(address, port)),
        address_(address) {
    listen_fd_ = endpoint().Listen();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // With port 0 the system chooses the port, so the real number is read back from the bound
    // socket.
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
    // Waiting here, not inside Accept, lets Stop() end the thread while no client is connected.
    while (WaitReadable(listen_fd_, true)) {
      const int client = endpoint().Accept(&listen_fd_);
      if (client < 0) continue;
      while (WaitReadable(client, true) && ServeNext(client, true)) {
      }
      // Must come before the next client is accepted, or answers still delayed for this one would
      // go out to its successor.
      DropHeldBack();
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
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. Only the
  // first address found is used.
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

std::unique_ptr<SlaveServer> SlaveServer::OnPty(std::vector<SimulatedSlave> slaves,
                                                const LineOptions& line,
                                                const std::string& link_path) {
  // Checked before a terminal is opened; `false` refuses kEveryUnitId, which is for TCP only.
  ServerLoop::CheckSlaves(slaves, false);
  return std::make_unique<RtuServer>(slaves, line, std::make_unique<PseudoTerminal>(), link_path);
}

std::unique_ptr<SlaveServer> SlaveServer::OnTcp(std::vector<SimulatedSlave> slaves,
                                                const std::string& host, int port) {
  ServerLoop::CheckSlaves(slaves, true);
  return std::make_unique<TcpServer>(slaves, Ipv4Address(host), port);
}

std::unique_ptr<SlaveServer> SlaveServer::OnPty(SimulatedUnit& unit, const LineOptions& line,
                                                const FaultOptions& faults,
                                                const std::string& link_path) {
  // The list form takes addresses from the list alone, so line.slave is copied into it here.
  return OnPty({SimulatedSlave{line.slave, &unit, faults}}, line, link_path);
}

std::unique_ptr<SlaveServer> SlaveServer::OnTcp(SimulatedUnit& unit, const std::string& host,
                                                int port, const FaultOptions& faults) {
  return OnTcp({SimulatedSlave{kEveryUnitId, &unit, faults}}, host, port);
}

}  // namespace sim
