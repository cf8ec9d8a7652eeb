// The simulated unit as a Modbus slave on a pseudo-terminal (RTU) or a TCP
// port, served from its own thread, with fault injection. Any Modbus master
// can poll it: our host, mbpoll, a bare libmodbus program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "line_options.h"
#include "simulated_unit.h"

namespace sim {

struct ServerStats {
  std::uint64_t requests = 0;   // valid requests received
  std::uint64_t answers = 0;    // normal answers sent
  std::uint64_t no_answer = 0;  // faults injected, by kind
  std::uint64_t bad_crc = 0;
  std::uint64_t exceptions = 0;
  std::uint64_t wrong_echo = 0;
  // Answers put on the line, counted once written, after any delay: it
  // lags `requests - no_answer` while a delayed answer is held back, so a
  // test can tell when a late answer has actually gone out.
  std::uint64_t sent = 0;
};

class SlaveServer {
 public:
  virtual ~SlaveServer() = default;  // stops serving and joins the thread

  // Serves `unit` as slave `line.slave` on a new pseudo-terminal pair. The
  // master opens device_path(); when `link_path` is given, a symbolic link
  // to it is made there (and removed again on destruction). Throws
  // std::runtime_error (std::system_error for the system's refusals) when
  // the line or the link cannot be set up.
  static std::unique_ptr<SlaveServer> OnPty(SimulatedUnit& unit, const LineOptions& line,
                                            const FaultOptions& faults,
                                            const std::string& link_path = "");
  // Serves `unit` on a TCP port of `host` (port 0: any free port), one
  // client at a time. `host` is an IPv4 address or name; "" or "0.0.0.0"
  // listens on all. Throws like OnPty.
  static std::unique_ptr<SlaveServer> OnTcp(SimulatedUnit& unit, const std::string& host, int port,
                                            const FaultOptions& faults);

  // For a pty, the serial device a master opens; for TCP, "host:port".
  virtual std::string device_path() const = 0;
  virtual int port() const = 0;  // the bound TCP port; 0 for a pty
  virtual ServerStats stats() const = 0;
  // Replaces the fault settings; takes effect from the next request.
  virtual void set_faults(const FaultOptions& faults) = 0;
};

}  // namespace sim
