// The simulated unit's side of libmodbus: receives requests, and builds each
// answer as libmodbus frames it (header, CRC) from a register mapping filled
// from the unit's model, then lets the fault at hand change it. The bytes
// come back to the caller instead of going out, so that pacing and faults
// act on a finished frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "line_options.h"
#include "request_pdu.h"
#include "simulated_unit.h"

namespace sim {

enum class Received {
  kRequest,   // a whole, valid request (on RTU: for an address served here)
  kNotForUs,  // a request to another slave address on the line, read whole
  kBadFrame,  // bad CRC, cut short, or garbled; the rest should be flushed
  kClosed,    // the peer has gone (TCP)
};

class ModbusEndpoint {
 public:
  // The RTU slaves with the addresses `slaves` (1..247, at least one) on
  // one line; `line.slave` is not used. `device` only names the line in
  // messages, the line's descriptor is handed to each call. Throws
  // std::runtime_error when libmodbus refuses the settings.
  static std::unique_ptr<ModbusEndpoint> Rtu(const LineOptions& line, const std::string& device,
                                             const std::vector<int>& slaves);
  // A Modbus TCP server on the dotted IPv4 `address` ("0.0.0.0": all).
  static std::unique_ptr<ModbusEndpoint> Tcp(const std::string& address, int port);
  ~ModbusEndpoint();
  ModbusEndpoint(const ModbusEndpoint&) = delete;
  ModbusEndpoint& operator=(const ModbusEndpoint&) = delete;

  // TCP: binds and listens; returns the listening socket. Throws
  // std::system_error.
  int Listen();
  // TCP: accepts the next client on `*listen_fd`; returns its socket or -1.
  int Accept(int* listen_fd);

  // Reads one request from `fd`, which has been found readable.
  Received Receive(int fd, std::vector<std::uint8_t>& request);
  // Drops whatever is left of a bad frame on `fd`.
  void Flush(int fd);

  RequestSpans Spans(const std::vector<std::uint8_t>& request) const;
  // The slave address (RTU) or unit id (TCP) a received request carries.
  int SlaveOf(const std::vector<std::uint8_t>& request) const;

  // The answer to `request` under `fault`, with its writes carried out on
  // `unit`'s model (unless the fault says the unit never acted). Empty when
  // nothing is to be sent.
  std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& request, Fault fault,
                                   SimulatedUnit& unit);

 private:
  struct Context;
  explicit ModbusEndpoint(std::unique_ptr<Context> context);

  std::unique_ptr<Context> context_;
};

}  // namespace sim
