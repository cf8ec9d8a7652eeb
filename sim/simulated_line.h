// Simulated units on one line or port, each set up as asked (its address,
// its faults, the alarms raised at start), and the server that answers for
// them. smdhost's simulated buses and ventorq-sim set their units up here
// alike.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "line_options.h"
#include "simulated_unit.h"
#include "slave_server.h"

namespace sim {

// One address served and the state its unit starts in.
struct SlaveSetup {
  int slave = 1;  // 1..247; on TCP also kEveryUnitId
  FaultOptions faults;
  std::vector<int> alarms;  // alarm coils raised at start
};

class SimulatedLine {
 public:
  // A unit for each of `slaves`, served on a new pseudo-terminal or on a TCP
  // port; throw as SlaveServer::OnPty and SlaveServer::OnTcp do.
  static std::unique_ptr<SimulatedLine> OnPty(const std::vector<SlaveSetup>& slaves,
                                              const LineOptions& line,
                                              const std::string& link_path = "");
  static std::unique_ptr<SimulatedLine> OnTcp(const std::vector<SlaveSetup>& slaves,
                                              const std::string& host, int port);

  SimulatedLine(const SimulatedLine&) = delete;
  SimulatedLine& operator=(const SimulatedLine&) = delete;

  // Until StopServing().
  const SlaveServer& server() const { return *server_; }
  // In the order of the setups; they outlive StopServing().
  SimulatedUnit& unit(std::size_t index) { return units_.at(index); }

  // Stops answering and ends the server's thread; the units stay for
  // whoever still holds them.
  void StopServing() { server_.reset(); }

 private:
  explicit SimulatedLine(const std::vector<SlaveSetup>& slaves);
  std::vector<SimulatedSlave> Served(const std::vector<SlaveSetup>& slaves);

  // Before the server, which answers from them until it is gone.
  std::deque<SimulatedUnit> units_;
  std::unique_ptr<SlaveServer> server_;
};

}  // namespace sim
