/*
 * Builds one unit per setup, raises its start alarms, and only then creates the server, whose
 * thread may answer as soon as it exists. The server gets pointers into units_, which stay valid
 * because the container is never resized after construction.
 */
#include "simulated_line.h"

namespace sim {

// The units are made in place at their final count: each holds a mutex, so it can be neither
// copied nor moved.
SimulatedLine::SimulatedLine(const std::vector<SlaveSetup>& slaves) : units_(slaves.size()) {
  for (std::size_t i = 0; i < slaves.size(); ++i) {
    for (const int coil : slaves[i].alarms) units_[i].SetAlarm(coil, true);
  }
}

std::vector<SimulatedSlave> SimulatedLine::Served(const std::vector<SlaveSetup>& slaves) {
  std::vector<SimulatedSlave> served;
  for (std::size_t i = 0; i < slaves.size(); ++i) {
    served.push_back({slaves[i].slave, &units_[i], slaves[i].faults});
  }
  return served;
}

std::unique_ptr<SimulatedLine> SimulatedLine::OnPty(const std::vector<SlaveSetup>& slaves,
                                                    const LineOptions& line,
                                                    const std::string& link_path) {
  // Plain new, because make_unique cannot reach the private constructor.
  std::unique_ptr<SimulatedLine> simulated(new SimulatedLine(slaves));
  simulated->server_ = SlaveServer::OnPty(simulated->Served(slaves), line, link_path);
  return simulated;
}

std::unique_ptr<SimulatedLine> SimulatedLine::OnTcp(const std::vector<SlaveSetup>& slaves,
                                                    const std::string& host, int port) {
  std::unique_ptr<SimulatedLine> simulated(new SimulatedLine(slaves));
  simulated->server_ = SlaveServer::OnTcp(simulated->Served(slaves), host, port);
  return simulated;
}

}  // namespace sim
