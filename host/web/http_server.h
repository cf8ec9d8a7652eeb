// An HTTP/1.1 server that a hostile client cannot starve or exhaust,
// serving whatever an HttpHandler plans. libmicrohttpd does the protocol on
// one event-loop thread: a connection costs a few kilobytes, not a thread,
// and an open event stream waits parked, not polled. What it adds:
//  - memory per connection bounded (the head of a request, in any number
//    of headers, fits `connection_memory` or is refused), bodies bounded
//    whether their length is given or they come chunked, and not a byte of
//    one read before the handler has decided on the head;
//  - a deadline for a request's arrival however slowly it trickles
//    (request_deadlines.h), an idle time-out while answering;
//  - connections limited in total and per client address;
//  - requests that may wait run on a few serving threads (serving_pool.h);
//    the event loop never waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "http_exchange.h"
#include "listen_socket.h"

namespace smd::web {

struct HttpLimits {
  unsigned max_connections = 256;
  // A tunnel (ssh -L) brings all its users from one address: generous.
  unsigned max_per_address = 64;
  // The whole head of a request and the server's buffers for it.
  std::size_t connection_memory = 16 * 1024;
  std::chrono::seconds request_deadline{10};
  unsigned idle_timeout_seconds = 10;
  std::size_t serving_threads = 4;
  std::size_t max_waiting = 64;  // requests queued for a serving thread
  NameValues common_headers;     // on every answer
};

class HttpServer {
 public:
  // `handler` outlives the server.
  HttpServer(HttpHandler& handler, HttpLimits limits);
  ~HttpServer();  // Stop(now)
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host`:`port` (0: any free port) and serves on threads of its
  // own; false with `error` set when it cannot. With `listener`, a socket
  // an earlier server handed over, it serves on that instead (and closes
  // it when it cannot).
  bool Start(const std::string& host, int port, std::string& error,
             std::optional<ListenSocket> listener = std::nullopt);
  int port() const;
  // Event streams open now.
  std::size_t open_streams() const;
  // Takes no new connection, lets the open event streams finish until
  // `streams_deadline` (each ends once its source does), waits for the
  // requests under way, then closes everything.
  void Stop(std::chrono::steady_clock::time_point streams_deadline);
  // Stops as Stop() does, but hands its listening socket back open: the
  // kernel queues the connections that come meanwhile for the server that
  // takes it over. None when it was not serving.
  std::optional<ListenSocket> StopAndHandOver(
      std::chrono::steady_clock::time_point streams_deadline);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace smd::web
