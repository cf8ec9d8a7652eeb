// The one file of host/northbound/ that includes <modbus.h>: libmodbus
// builds every answer (modbus_reply, modbus_reply_exception) from a mapping
// filled per request; the sockets and framing are ours, so that no read
// ever blocks (modbus_receive would wait on one client while others wait).
#include "host/northbound/modbus_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/board/guard_check.h"
#include "host/northbound/request_rules.h"
#include "host/unit_types/unit_type.h"

namespace smd::northbound {

namespace {

using Clock = std::chrono::steady_clock;

// A connection that sends nothing this long is closed: a SCADA polls far
// more often, and a held connection takes one of kMaxClients.
constexpr Clock::duration kIdleLimit = std::chrono::seconds(60);
// A frame begun must be whole within this: bytes dripped slower are no
// client's.
constexpr Clock::duration kFrameLimit = std::chrono::seconds(10);
// A write waits this long for the unit's echo: behind at most a round.
constexpr std::chrono::milliseconds kWriteLimit{10000};
constexpr int kPollMs = 1000;

struct Client {
  int fd = -1;
  bool allowed = false;
  std::array<std::uint8_t, kMaxAdu> buffer{};
  std::size_t filled = 0;
  Clock::time_point last_heard;
  Clock::time_point frame_started;
  bool writing = false;  // a write waits for its unit: nothing more is read
  std::string address;   // the peer's, for the audit trail of its writes
};

// A write on its way to the unit, and its answer once done.
struct PendingWrite {
  Client* client = nullptr;
  std::vector<std::uint8_t> frame;
  std::thread thread;
  bool done = false;
  std::optional<Exception> refused;  // none: confirmed, answered as a write is
};

// The peer's address as text: "192.0.2.7", "2001:db8::1".
std::string PeerText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* address =
      peer.ss_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(peer).sin_addr)
          : &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  return inet_ntop(peer.ss_family, address, text, sizeof text) != nullptr ? text : "";
}

std::uint32_t PeerAddress(const sockaddr_storage& peer, bool& ipv4) {
  ipv4 = true;
  if (peer.ss_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr);
  }
  const auto& six = reinterpret_cast<const sockaddr_in6&>(peer);
  if (IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) {
    std::uint32_t address;
    std::memcpy(&address, six.sin6_addr.s6_addr + 12, sizeof address);
    return ntohl(address);
  }
  // ::1 is loopback as 127.0.0.1 is; other IPv6 peers match no range.
  if (IN6_IS_ADDR_LOOPBACK(&six.sin6_addr)) return 0x7F000001u;
  ipv4 = false;
  return 0;
}

}  // namespace

class ModbusServer::Loop {
 public:
  Loop(SiteBoard& board, SiteActions& actions, ModbusServerSettings settings)
      : board_(board), actions_(actions), settings_(std::move(settings)) {
    for (std::size_t unit = 0; unit < board_.unit_count(); ++unit) {
      const UnitPlace& place = board_.place(unit);
      const UnitType* type = UnitTypeOfPlugin(place.plugin);
      units_[place.server_id] = {unit, type ? FindRegisterMap(type->record_type()) : nullptr};
    }
  }

  ~Loop() {
    Stop();
    if (mapping_) modbus_mapping_free(mapping_);
    if (ctx_) modbus_free(ctx_);
    if (listen_fd_ >= 0) close(listen_fd_);
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  bool Start(std::string& error) {
    if (!Listen(error)) return false;
    if (pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      error = std::string("cannot make the Modbus server's wake-up pipe: ") + strerror(errno);
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  int port() const { return port_; }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
  }

 private:
  struct ServedUnitPlace {
    std::size_t index;
    const RegisterMap* map;
  };

  bool Listen(std::string& error) {
    const std::string service = std::to_string(settings_.port);
    ctx_ = modbus_new_tcp_pi(settings_.host.c_str(), service.c_str());
    if (ctx_ == nullptr) {
      error = "cannot serve Modbus on " + settings_.host + ":" + service;
      return false;
    }
    listen_fd_ = modbus_tcp_pi_listen(ctx_, kMaxClients);
    if (listen_fd_ < 0) {
      error = "cannot listen for Modbus on " + settings_.host + ":" + service + ": " +
              modbus_strerror(errno);
      return false;
    }
    fcntl(listen_fd_, F_SETFL, fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
    fcntl(listen_fd_, F_SETFD, FD_CLOEXEC);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    // The largest map of any unit type: one scratch mapping, filled from
    // the addressed unit's image before each answer.
    mapping_ = modbus_mapping_new_start_address(0, 1, 0, kMaxAlarmInputs, 0, kMaxHoldingRegisters,
                                                0, kMaxInputRegisters);
    if (mapping_ == nullptr) {
      error = "cannot make the Modbus server's map";
      return false;
    }
    return true;
  }

  void Wake() {
    const char byte = 1;
    if (write(wake_[1], &byte, 1) < 0) {
      // Full: a wake-up is pending anyway.
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<Client*> polled;
    while (!Stopping()) {
      fds.assign({{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}});
      polled.clear();
      for (Client& client : clients_) {
        if (client.writing) continue;
        fds.push_back({client.fd, POLLIN, 0});
        polled.push_back(&client);
      }
      if (poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) Drained();
      AnswerWrites();
      if (fds[1].revents != 0) Accept();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (fds[i + 2].revents != 0) Read(*polled[i]);
      }
      Sweep();
    }
    Finish();
  }

  void Drained() {
    char bytes[64];
    while (read(wake_[0], bytes, sizeof bytes) > 0) {
    }
  }

  void Accept() {
    for (;;) {
      sockaddr_storage peer{};
      socklen_t size = sizeof peer;
      const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (clients_.size() >= static_cast<std::size_t>(kMaxClients)) {
        close(fd);  // at the cap: the ones served go on being served
        continue;
      }
      Client& client = clients_.emplace_back();
      client.fd = fd;
      bool ipv4 = false;
      const std::uint32_t address = PeerAddress(peer, ipv4);
      for (const AddressRange& range : settings_.allow) {
        client.allowed = client.allowed || (ipv4 && range.Holds(address));
      }
      client.address = PeerText(peer);
      client.last_heard = Clock::now();
    }
  }

  void Read(Client& client) {
    const ssize_t got = recv(client.fd, client.buffer.data() + client.filled,
                             client.buffer.size() - client.filled, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      Drop(client);
      return;
    }
    if (got < 0) return;
    const Clock::time_point now = Clock::now();
    if (client.filled == 0) client.frame_started = now;
    client.filled += static_cast<std::size_t>(got);
    client.last_heard = now;
    if (!Serve(client)) Drop(client);
  }

  // Answers every whole frame the client's buffer holds; false when the
  // connection is to close.
  bool Serve(Client& client) {
    while (!client.writing) {
      std::size_t size = 0;
      const FrameCheck check = CheckFrame(client.buffer.data(), client.filled, size);
      if (check == FrameCheck::kBad) return false;
      if (check == FrameCheck::kNeedMore) return true;
      if (!Answer(client, client.buffer.data(), size)) return false;
      std::memmove(client.buffer.data(), client.buffer.data() + size, client.filled - size);
      client.filled -= size;
      client.frame_started = Clock::now();
    }
    return true;
  }

  bool Answer(Client& client, const std::uint8_t* frame, std::size_t size) {
    const auto found = units_.find(frame[6]);
    std::optional<ServedUnit> served;
    const RegisterMap* map = nullptr;
    if (found != units_.end()) {
      served = board_.Served(found->second.index);
      map = found->second.map;
      const ServedRecord& record = served->record;
      if (map != nullptr && record.size > 0) {
        FillRegisterImage(*map, record.bytes.data(), record.size, record.run_state,
                          served->registers);
      }
      SetHostRegisters(*served, std::time(nullptr));
    }
    const Decision decision = Decide(frame, size, map, served, {client.allowed, settings_.writes});
    modbus_set_socket(ctx_, client.fd);
    switch (decision.kind) {
      case Decision::Kind::kException:
        return modbus_reply_exception(ctx_, frame, static_cast<unsigned>(decision.exception)) >= 0;
      case Decision::Kind::kRead:
        Fill(*map, served->registers);
        return modbus_reply(ctx_, frame, static_cast<int>(size), mapping_) >= 0;
      case Decision::Kind::kWrite:
        StartWrite(client, frame, size, found->second, decision.command);
        return true;
    }
    return false;
  }

  void Fill(const RegisterMap& map, const RegisterImage& image) {
    std::memset(mapping_->tab_registers, 0, kMaxHoldingRegisters * sizeof(std::uint16_t));
    std::memset(mapping_->tab_input_registers, 0, kMaxInputRegisters * sizeof(std::uint16_t));
    std::memset(mapping_->tab_input_bits, 0, kMaxAlarmInputs);
    // Only the map's own addresses are served: past them libmodbus answers
    // illegal data address.
    mapping_->nb_input_registers = map.input_span;
    mapping_->nb_registers = static_cast<int>(map.holding_count);
    mapping_->nb_input_bits = static_cast<int>(map.alarm_count);
    std::memcpy(mapping_->tab_input_registers, image.inputs.data(),
                map.input_span * sizeof(std::uint16_t));
    std::memcpy(mapping_->tab_registers, image.holdings.data(),
                map.holding_count * sizeof(std::uint16_t));
    std::memcpy(mapping_->tab_input_bits, image.alarms.data(), map.alarm_count);
    mapping_->tab_bits[kPowerCoil] = image.power_on;
  }

  void StartWrite(Client& client, const std::uint8_t* frame, std::size_t size, ServedUnitPlace unit,
                  HostCommand command) {
    client.writing = true;
    command.author = {"modbus", "", client.address};
    PendingWrite& write = writes_.emplace_back();
    write.client = &client;
    write.frame.assign(frame, frame + size);
    const RegisterMap* map = unit.map;
    write.thread = std::thread([this, &write, unit, map, command = std::move(command)] {
      std::optional<Exception> refused = RunWrite(unit.index, *map, command);
      std::lock_guard<std::mutex> lock(mutex_);
      write.refused = refused;
      write.done = true;
      Wake();
    });
  }

  // The command through the same gate as every client path; none when the
  // unit's echo confirmed it.
  std::optional<Exception> RunWrite(std::size_t unit, const RegisterMap& map,
                                    const HostCommand& command) {
    const GuardVerdict verdict = CheckOnBoard(board_, actions_, unit, command);
    // A move the host would ask a person to confirm is refused as a value
    // outside the limits is: a Modbus write carries no confirmation.
    if (verdict.kind != GuardVerdict::Kind::kAllowed) return Exception::kIllegalValue;
    CommandOutcome outcome;
    const SiteActions::Reply reply = actions_.CommandUnit(unit, command, kWriteLimit, outcome);
    if (reply == SiteActions::Reply::kNoSuchUnit) return Exception::kPathUnavailable;
    if (reply != SiteActions::Reply::kDone || outcome.result != map.confirmed_result) {
      return Exception::kDeviceFailure;
    }
    return std::nullopt;
  }

  void AnswerWrites() {
    for (auto write = writes_.begin(); write != writes_.end();) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!write->done) {
          ++write;
          continue;
        }
      }
      write->thread.join();
      Client& client = *write->client;
      client.writing = false;
      client.last_heard = Clock::now();
      modbus_set_socket(ctx_, client.fd);
      const std::uint8_t* frame = write->frame.data();
      // The scratch mapping takes the written value; the next read fills
      // it afresh from the unit's image.
      const bool sent =
          write->refused
              ? modbus_reply_exception(ctx_, frame, static_cast<unsigned>(*write->refused)) >= 0
              : modbus_reply(ctx_, frame, static_cast<int>(write->frame.size()), mapping_) >= 0;
      // Whatever the client sent meanwhile is served now.
      if (!sent || !Serve(client)) Drop(client);
      write = writes_.erase(write);
    }
  }

  void Drop(Client& client) {
    if (client.writing) return;  // closed once its write is answered
    close(client.fd);
    client.fd = -1;
  }

  // Closes the dropped, the idle and those whose frame never completes.
  void Sweep() {
    const Clock::time_point now = Clock::now();
    for (auto client = clients_.begin(); client != clients_.end();) {
      const bool stale =
          !client->writing && (now - client->last_heard > kIdleLimit ||
                               (client->filled > 0 && now - client->frame_started > kFrameLimit));
      if (stale && client->fd >= 0) {
        close(client->fd);
        client->fd = -1;
      }
      client = client->fd < 0 ? clients_.erase(client) : std::next(client);
    }
  }

  void Finish() {
    for (PendingWrite& write : writes_) write.thread.join();
    writes_.clear();
    for (Client& client : clients_) {
      if (client.fd >= 0) close(client.fd);
    }
    clients_.clear();
  }

  SiteBoard& board_;
  SiteActions& actions_;
  const ModbusServerSettings settings_;
  std::map<int, ServedUnitPlace> units_;  // by unit identifier
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::array<int, 2> wake_{-1, -1};
  std::thread thread_;
  std::list<Client> clients_;  // a list: pending writes point into it
  std::list<PendingWrite> writes_;
  std::mutex mutex_;
  bool stopping_ = false;
};

ModbusServer::ModbusServer(SiteBoard& board, SiteActions& actions, ModbusServerSettings settings)
    : loop_(std::make_unique<Loop>(board, actions, std::move(settings))) {}

ModbusServer::~ModbusServer() = default;

bool ModbusServer::Start(std::string& error) { return loop_->Start(error); }

int ModbusServer::port() const { return loop_->port(); }

void ModbusServer::Stop() { loop_->Stop(); }

}  // namespace smd::northbound
