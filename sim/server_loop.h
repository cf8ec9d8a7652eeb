// What every simulated-unit server does on its thread, whatever the
// transport: wait for a request without busy waiting, draw the fault, let
// the unit's physics catch up with the clock, build the answer, hold it back
// for the configured delay and line time, send it, count it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fault_plan.h"
#include "modbus_endpoint.h"
#include "slave_server.h"

namespace sim {

class ServerLoop : public SlaveServer {
 public:
  ServerStats stats() const override;
  void set_faults(const FaultOptions& faults) override;

 protected:
  using Clock = std::chrono::steady_clock;

  // `paced_by_line`: whether line-rate pacing applies (a serial line; TCP
  // has no baud rate to emulate).
  ServerLoop(SimulatedUnit& unit, const LineOptions& line, const FaultOptions& faults,
             bool paced_by_line, std::unique_ptr<ModbusEndpoint> endpoint);
  ~ServerLoop() override;

  // The thread runs Run() from Start() until Stop(). A derived class calls
  // Stop() in its destructor, before its own members go.
  void Start();
  void Stop();
  virtual void Run() = 0;

  // Blocks until `fd` has something to read (or has been closed by its
  // peer); false once the server is stopping.
  bool WaitReadable(int fd);
  // Receives and serves one request on `fd`; false when the peer has gone.
  bool ServeNext(int fd, bool socket);

  ModbusEndpoint& endpoint() { return *endpoint_; }

 private:
  void Serve(int fd, bool socket, const std::vector<std::uint8_t>& request,
             Clock::time_point arrived);
  void Count(Fault fault, bool answered);
  bool WaitUntil(Clock::time_point deadline);
  static void Send(int fd, bool socket, const std::vector<std::uint8_t>& frame);

  SimulatedUnit& unit_;
  const LineOptions line_;
  const bool paced_by_line_;
  std::unique_ptr<ModbusEndpoint> endpoint_;

  mutable std::mutex mutex_;  // guards faults_, plan_, stats_, stopping_
  std::condition_variable stop_signal_;
  FaultOptions faults_;
  FaultPlan plan_;
  ServerStats stats_;
  bool stopping_ = false;

  int wake_read_ = -1;  // a byte in this pipe wakes the thread from poll() to stop
  int wake_write_ = -1;
  Clock::time_point physics_time_;
  std::thread thread_;
};

}  // namespace sim
