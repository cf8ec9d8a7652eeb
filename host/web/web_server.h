// smdhost's HTTP listener: the site board, the units and their history as
// JSON, the happenings as Server-Sent Events, metrics for Prometheus, the
// dashboard page, and commands (api routes in web_routes.h), served by
// http_server.h. It never calls into a device: what it reads the bus
// workers published on the board, and what it asks of a unit it queues to
// the unit's worker and waits for, bounded.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "host/web/listen_socket.h"
#include "host/web/token_ring.h"

namespace smd::web {

inline constexpr char kChartScriptPath[] = "/usr/share/javascript/chart.js/chart.min.js";

struct WebSettings {
  std::string host;  // address or name to listen on
  int port = 0;      // 0: any free port (port() tells which)
  // The bearer tokens with their names and roles; none: commands are
  // refused (403) and reads only come from this machine.
  TokenRing tokens;
  std::string history_path;  // "": no history; trends and transitions are empty
  std::string chart_script_path = kChartScriptPath;  // read once at start
};

class WebServer {
 public:
  // `board` and `actions` outlive the server.
  WebServer(SiteBoard& board, SiteActions& actions, WebSettings settings);
  ~WebServer();  // stops it
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Opens the history for reading, binds and serves on a thread of its
  // own; false with `error` set when it cannot. With `listener`, handed
  // over by the server before it (StopAndHandOver), it serves on that.
  bool Start(std::string& error, std::optional<ListenSocket> listener = std::nullopt);
  // The port it listens on, once started.
  int port() const;
  // Stops listening and waits for the requests under way. Close the board
  // first: a stream of events ends, with its last chunk, once it is.
  void Stop();
  // Stops as Stop() does, but hands its listening socket back open, so
  // that a server that follows on the same address refuses no client
  // meanwhile and keeps the port (also one the kernel picked).
  std::optional<ListenSocket> StopAndHandOver();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace smd::web
