// The host's Modbus TCP server: every unit's values from its last completed
// round, by the unit's identifier, to many clients at once, adding no frame
// on any bus. One thread polls the listening socket and every client;
// a client is read without blocking and a request is answered only once
// its whole frame is in, so a client that stalls, drips bytes or sends
// garbage costs the others nothing. A write waits for the unit's echo on a
// thread of its own while the others are served.
#pragma once

#include <memory>
#include <string>

#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "host/northbound/server_settings.h"

namespace smd::northbound {

// Connections served at once; further ones are closed as they come.
inline constexpr int kMaxClients = 64;

class ModbusServer {
 public:
  ModbusServer(SiteBoard& board, SiteActions& actions, ModbusServerSettings settings);
  ~ModbusServer();
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Listens and starts serving; false with `error` when the address cannot
  // be listened on.
  bool Start(std::string& error);
  // The port it listens on (the one the kernel picked for port 0).
  int port() const;
  // Closes every connection; a write under way is answered no more.
  void Stop();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace smd::northbound
