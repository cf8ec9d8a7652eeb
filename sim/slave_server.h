// The simulated unit as a Modbus slave on a pseudo-terminal (RTU) or a TCP
// port, served from its own thread, with fault injection. Any Modbus master
// can poll it: our host, mbpoll, a bare libmodbus program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// One unit on the server's line or port: its address, its own model and
// state, its own faults (each slave draws from its own fault plan).
struct SimulatedSlave {
  int slave = 1;  // 1..247; on TCP also kEveryUnitId
  SimulatedUnit* unit = nullptr;
  FaultOptions faults;
};

// TCP only, as a server's one slave: answers whatever unit id a request
// carries, as a Modbus TCP device of one unit does.
inline constexpr int kEveryUnitId = -1;

class SlaveServer {
 public:
  virtual ~SlaveServer() = default;  // stops serving and joins the thread

  // Serves each of `slaves` at its address on one new pseudo-terminal pair,
  // as units on one RS-485 line: a request for an address nobody serves is
  // read whole and left unanswered. `line.slave` is not used. The master
  // opens device_path(); when `link_path` is given, a symbolic link to it
  // is made there (and removed again on destruction). Throws
  // std::invalid_argument for an empty list, an address outside 1..247 or
  // one given twice, std::runtime_error (std::system_error for the
  // system's refusals) when the line or the link cannot be set up.
  static std::unique_ptr<SlaveServer> OnPty(std::vector<SimulatedSlave> slaves,
                                            const LineOptions& line,
                                            const std::string& link_path = "");
  // Serves `slaves` on a TCP port of `host` (port 0: any free port), one
  // client at a time, each at its unit id; a request for another unit id
  // gets no answer. `host` is an IPv4 address or name; "" or "0.0.0.0"
  // listens on all. Throws like OnPty.
  static std::unique_ptr<SlaveServer> OnTcp(std::vector<SimulatedSlave> slaves,
                                            const std::string& host, int port);

  // One unit: `unit` as slave `line.slave` on a pty.
  static std::unique_ptr<SlaveServer> OnPty(SimulatedUnit& unit, const LineOptions& line,
                                            const FaultOptions& faults,
                                            const std::string& link_path = "");
  // One unit on TCP, answering every unit id (kEveryUnitId).
  static std::unique_ptr<SlaveServer> OnTcp(SimulatedUnit& unit, const std::string& host, int port,
                                            const FaultOptions& faults);

  // For a pty, the serial device a master opens; for TCP, "host:port".
  virtual std::string device_path() const = 0;
  virtual int port() const = 0;  // the bound TCP port; 0 for a pty
  // Totals over all slaves.
  virtual ServerStats stats() const = 0;
  // One slave's; throws std::invalid_argument for an address not served.
  virtual ServerStats stats(int slave) const = 0;
  // Replaces the fault settings of every slave; takes effect from the next
  // request.
  virtual void set_faults(const FaultOptions& faults) = 0;
  // Replaces one slave's fault settings; throws std::invalid_argument for
  // an address not served.
  virtual void set_faults(int slave, const FaultOptions& faults) = 0;
};

}  // namespace sim
