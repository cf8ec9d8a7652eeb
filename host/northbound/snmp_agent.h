// The host's AgentX subagent: SMDHOST-MIB's objects from the board, and
// its notifications from the board's happenings, through a master agent
// (snmpd) that keeps the access control. net-snmp is not thread-safe:
// every net-snmp call runs on the subagent's one thread. Its handlers read
// the board under the board's own locks; nothing in polling waits on it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/board/site_board.h"
#include "host/northbound/snmp_settings.h"

namespace smd::northbound {

class SnmpAgent {
 public:
  // `notice` takes net-snmp's warnings and the subagent's own lines.
  SnmpAgent(SiteBoard& board, SnmpSettings settings,
            std::function<void(const std::string&)> notice);
  ~SnmpAgent();
  SnmpAgent(const SnmpAgent&) = delete;
  SnmpAgent& operator=(const SnmpAgent&) = delete;

  // Starts the subagent's thread; it connects to the master agent and
  // reconnects while it is away.
  void Start();
  // A new board for the site as it now runs (the site file reloaded).
  void Rebind(SiteBoard& board);
  void Stop();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace smd::northbound
