/*
 * Builds the HTTP side from the bottom up: readers over the history, then the routes that borrow
 * them, then the server that calls the routes. Each step needs the one before, so a failure ends
 * the start with `error` filled in. Every way of stopping, the destructor included, runs through
 * StopAndHandOver, which drops the server but leaves routes and readers in place.
 */
#include "web_server.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#include "http_server.h"
#include "web_routes.h"

namespace smd::web {

namespace {

// How long a stop waits for the event streams to send their end: an idle
// time-out, for a client that has stopped reading.
constexpr std::chrono::seconds kStreamEndLimit{6};

// A file that cannot be opened or read gives nothing, which the routes accept, so a missing chart
// script does not stop the start. An empty file gives an empty text instead.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), {}};
  if (file.bad()) return std::nullopt;
  return text;
}

HttpLimits SiteLimits() {
  HttpLimits limits;
  // No site of ours may be framed by another (clickjacking); a header,
  // since a meta tag cannot say it.
  limits.common_headers = {{"Content-Security-Policy", "frame-ancestors 'none'"},
                           {"X-Frame-Options", "DENY"},
                           {"X-Content-Type-Options", "nosniff"}};
  return limits;
}

}  // namespace

// Members are destroyed in reverse order, so `server` goes first, then `routes`, and last the
// readers that `routes` points to. Keep this order.
struct WebServer::Impl {
  Impl(SiteBoard& board_in, SiteActions& actions_in, WebSettings settings_in)
      : board(board_in), actions(actions_in), settings(std::move(settings_in)) {}

  SiteBoard& board;
  SiteActions& actions;
  const WebSettings settings;
  std::unique_ptr<HistoryReader> history;
  std::unique_ptr<AuditReader> audit;
  std::unique_ptr<ApiRoutes> routes;
  std::unique_ptr<HttpServer> server;
};

WebServer::WebServer(SiteBoard& board, SiteActions& actions, WebSettings settings)
    : impl_(std::make_unique<Impl>(board, actions, std::move(settings))) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(std::string& error, std::optional<ListenSocket> listener) {
  Impl& i = *impl_;
  // An empty path skips Open and leaves `history` null, which the routes take as no history kept.
  if (!i.settings.history_path.empty() &&
      !(i.history = HistoryReader::Open(i.settings.history_path, error))) {
    error = "HTTP: cannot read the history " + i.settings.history_path + ": " + error;
    // The socket is a bare descriptor that nothing closes by itself; left open, it would keep the
    // port taken after the failed start.
    if (listener) close(listener->fd);
    return false;
  }
  if (!i.settings.history_path.empty() &&
      !(i.audit = AuditReader::Open(i.settings.history_path, error))) {
    error = "HTTP: cannot read the audit trail in " + i.settings.history_path + ": " + error;
    if (listener) close(listener->fd);
    return false;
  }
  i.routes =
      std::make_unique<ApiRoutes>(i.board, i.actions, i.settings.tokens, i.history.get(),
                                  ReadWholeFile(i.settings.chart_script_path), i.settings.host);
  // Must come before the server starts, as requests may read the pointer from then on.
  i.routes->set_audit(i.audit.get());
  i.server = std::make_unique<HttpServer>(*i.routes, SiteLimits());
  std::string why;
  if (!i.server->Start(i.settings.host, i.settings.port, why, listener)) {
    error = "HTTP: cannot listen on " + i.settings.host + ":" + std::to_string(i.settings.port) +
            ": " + why;
    // With no server left, port() gives 0 and a later Stop() does nothing.
    i.server.reset();
    return false;
  }
  return true;
}

int WebServer::port() const { return impl_->server ? impl_->server->port() : 0; }

void WebServer::Stop() {
  const std::optional<ListenSocket> listener = StopAndHandOver();
  if (listener) close(listener->fd);
}

std::optional<ListenSocket> WebServer::StopAndHandOver() {
  Impl& i = *impl_;
  // Never started or already stopped: this makes a second Stop(), such as the destructor's,
  // harmless.
  if (!i.server) return std::nullopt;
  // The board is closed by now: each stream sends its end on its next turn.
  std::optional<ListenSocket> listener =
      i.server->StopAndHandOver(std::chrono::steady_clock::now() + kStreamEndLimit);
  i.server.reset();
  return listener;
}

}  // namespace smd::web
