// A pseudo-terminal pair for the simulated unit's RTU line: the unit serves
// the master side, any Modbus master opens the slave side like a serial port.
#pragma once

#include <string>

namespace sim {

class PseudoTerminal {
 public:
  // Opens a new pair with a raw line discipline; throws std::system_error.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Non-blocking, so an answer to a master that stopped reading is dropped
  // instead of stalling the unit.
  int master_fd() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

 private:
  int master_ = -1;
  // Held open so that the master side never sees a hang-up while no master
  // has the device open, and the raw settings survive between masters.
  int slave_ = -1;
  std::string slave_path_;
};

// A symbolic link at `path` to `target`, replacing a stale link left there
// and removed again on destruction if it still points to `target`. Refuses
// to replace anything that is not a symbolic link, and a link to a line
// still served (another simulated unit's, or a serial device): masters that
// open `path` would end up on two lines, or two servers on one. Throws
// std::system_error or std::runtime_error.
class SymbolicLink {
 public:
  SymbolicLink(const std::string& path, const std::string& target);
  ~SymbolicLink();
  SymbolicLink(const SymbolicLink&) = delete;
  SymbolicLink& operator=(const SymbolicLink&) = delete;

 private:
  std::string path_;
  std::string target_;
};

}  // namespace sim
