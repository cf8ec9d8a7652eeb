#include "web_server.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "api_json.h"
#include "low_priority_pool.h"
#include "request_parsing.h"
#include "web_routes.h"

namespace smd::web {

namespace {

// Connections served at once. httplib gives each connection a thread for
// as long as it lasts, and an open event stream lasts: room for every
// stream allowed (web_routes.cpp) and as many plain requests beside them.
// A thread that waits costs its stack's few pages, not its reserve.
constexpr std::size_t kServerThreads = 2 * kMaxEventStreams;
// A client that sends or takes nothing for this long is let go.
constexpr time_t kSocketTimeoutSeconds = 5;
// How long the serving thread may take to start (generous: under an
// emulator every start is slow).
constexpr std::chrono::seconds kStartLimit{30};
// How long a stop waits for the event streams to send their end: one
// write's time-out, for a client that has stopped reading.
constexpr std::chrono::seconds kStreamEndLimit{kSocketTimeoutSeconds + 1};

// The error text of a refusal httplib makes itself.
std::string StatusError(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "no such path";
    case 405:
      return "method not allowed";
    case 413:
      return "the body is larger than " + std::to_string(kMaxCommandBody) + " bytes";
    case 414:
      return "the path is too long";
    case 500:
      return "internal error";
    default:
      return "status " + std::to_string(status);
  }
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), {}};
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace

struct WebServer::Impl {
  Impl(SiteBoard& board_in, SiteActions& actions_in, WebSettings settings_in)
      : board(board_in), actions(actions_in), settings(std::move(settings_in)) {}

  SiteBoard& board;
  SiteActions& actions;
  const WebSettings settings;
  std::unique_ptr<HistoryReader> history;
  std::unique_ptr<ApiRoutes> routes;
  httplib::Server server;
  std::thread thread;
  int port = 0;
};

WebServer::WebServer(SiteBoard& board, SiteActions& actions, WebSettings settings)
    : impl_(std::make_unique<Impl>(board, actions, std::move(settings))) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(std::string& error) {
  Impl& i = *impl_;
  if (!i.settings.history_path.empty() &&
      !(i.history = HistoryReader::Open(i.settings.history_path, error))) {
    error = "HTTP: cannot read the history " + i.settings.history_path + ": " + error;
    return false;
  }
  std::optional<BearerToken> token;
  if (i.settings.token) token.emplace(*i.settings.token);
  i.routes = std::make_unique<ApiRoutes>(i.board, i.actions, std::move(token), i.history.get(),
                                         ReadWholeFile(i.settings.chart_script_path));

  httplib::Server& server = i.server;
  server.new_task_queue = [] { return new LowPriorityPool(kServerThreads); };
  server.set_payload_max_length(kMaxCommandBody);
  server.set_read_timeout(kSocketTimeoutSeconds, 0);
  server.set_write_timeout(kSocketTimeoutSeconds, 0);
  // httplib writes a response's head and body apart: with Nagle's
  // algorithm the body waits for the client's delayed acknowledgement of
  // the head, 40 ms on Linux, on every answer of a kept-alive connection.
  server.set_tcp_nodelay(true);
  // Every refusal carries {"error": ...}, also those httplib makes itself
  // (no route, body too large).
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      response.set_content(ErrorText(StatusError(response.status)),
                           "application/json; charset=utf-8");
    }
  });
  i.routes->Register(server);

  errno = 0;
  const bool bound = i.settings.port == 0
                         ? (i.port = server.bind_to_any_port(i.settings.host)) > 0
                         : server.bind_to_port(i.settings.host, i.port = i.settings.port);
  if (!bound) {
    const int why = errno;
    error = "HTTP: cannot listen on " + i.settings.host + ":" + std::to_string(i.settings.port) +
            (why != 0 ? std::string(": ") + std::strerror(why) : std::string());
    return false;
  }
  i.thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() ends only a server that runs: a Stop() that came before the
  // thread got going would leave it listening.
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (!server.is_running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int WebServer::port() const { return impl_->port; }

void WebServer::Stop() {
  Impl& i = *impl_;
  if (!i.thread.joinable()) return;
  // httplib's stop() cuts a chunked answer where it stands, without its
  // last chunk: a reader of the event stream would see a broken answer,
  // not its end. The board is closed by now, so each stream ends on its
  // own within a turn.
  (void)i.routes->AwaitStreamsEnded(std::chrono::steady_clock::now() + kStreamEndLimit);
  i.server.stop();
  i.thread.join();
}

}  // namespace smd::web
