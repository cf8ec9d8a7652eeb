// What every simulated-unit server does on its thread, whatever the
// transport: wait for a request without busy waiting, find the slave it is
// addressed to, draw that slave's fault, let its unit's physics catch up
// with the clock, build the answer, hold it back for the configured delay
// and line time, send it, count it.
//
// The slaves share the line but not their time: while one slave holds a
// delayed answer back, the others go on answering, as units on one RS-485
// line do. A slave itself works through its requests in order: one that
// arrives while its answer is held back waits until that answer has gone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fault_plan.h"
#include "modbus_endpoint.h"
#include "slave_server.h"

namespace sim {

class ServerLoop : public SlaveServer {
 public:
  ServerStats stats() const override;
  ServerStats stats(int slave) const override;
  void set_faults(const FaultOptions& faults) override;
  void set_faults(int slave, const FaultOptions& faults) override;

  // Throws std::invalid_argument unless `slaves` is a usable list: not
  // empty, each with a unit, addresses 1..247 (kEveryUnitId alone, when
  // `every_unit_id_allowed`), none twice.
  static void CheckSlaves(const std::vector<SimulatedSlave>& slaves, bool every_unit_id_allowed);

 protected:
  using Clock = std::chrono::steady_clock;

  // `paced_by_line`: whether line-rate pacing applies (a serial line; TCP
  // has no baud rate to emulate).
  ServerLoop(const std::vector<SimulatedSlave>& slaves, const LineOptions& line, bool paced_by_line,
             std::unique_ptr<ModbusEndpoint> endpoint);
  ~ServerLoop() override;

  // The thread runs Run() from Start() until Stop(). A derived class calls
  // Stop() in its destructor, before its own members go.
  void Start();
  void Stop();
  virtual void Run() = 0;

  // Blocks until `fd` has something to read (or has been closed by its
  // peer), meanwhile sending each held-back answer on `fd` when it is due;
  // false once the server is stopping.
  bool WaitReadable(int fd, bool socket);
  // Receives and serves one request on `fd`; false when the peer has gone.
  bool ServeNext(int fd, bool socket);
  // Forgets the answers held back for a peer that has gone.
  void DropHeldBack();

  ModbusEndpoint& endpoint() { return *endpoint_; }

 private:
  struct Slot;
  struct HeldAnswer {
    Clock::time_point due;
    std::vector<std::uint8_t> frame;
  };

  Slot* SlotFor(const std::vector<std::uint8_t>& request);
  Slot& SlotAt(int slave);
  const Slot& SlotAt(int slave) const;
  void Serve(Slot& slot, int fd, bool socket, const std::vector<std::uint8_t>& request,
             Clock::time_point arrived);
  // Sends the held-back answers that are due, then serves the requests
  // their slaves had to leave waiting. Returns the next answer's due time.
  std::optional<Clock::time_point> SendDue(int fd, bool socket);
  void Count(Slot& slot, Fault fault, bool answered);
  static void Send(int fd, bool socket, const std::vector<std::uint8_t>& frame);

  const LineOptions line_;
  const bool paced_by_line_;
  std::unique_ptr<ModbusEndpoint> endpoint_;

  mutable std::mutex mutex_;  // guards the slots' faults, plans and stats, and line_rate_
  std::vector<std::unique_ptr<Slot>> slots_;
  static constexpr int kAddresses = 256;
  std::array<Slot*, kAddresses> by_address_{};  // nullptr: not served
  Slot* every_unit_id_ = nullptr;               // TCP's one slave for any unit id
  bool line_rate_ = false;  // some slave asks for line-rate pacing: the one wire is paced
  // When the request being received first showed on the line: a pty or
  // socket hands over a whole frame at once, so its wire time counts from
  // there, not from after the reads that take it in.
  Clock::time_point readable_since_{};

  int wake_read_ = -1;  // a byte in this pipe wakes the thread from poll() to stop
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace sim
