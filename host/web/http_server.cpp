#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "api_json.h"
#include "listen_socket.h"
#include "request_deadlines.h"
#include "serving_pool.h"
#include "stream_connection.h"

namespace smd::web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 64;
// How often overdue requests are cut and parked streams look whether a
// keep-alive is due.
constexpr std::chrono::seconds kTickEvery{1};
constexpr char kJsonType[] = "application/json; charset=utf-8";

// One request from its head to its answer.
struct Exchange {
  HttpRequest request;
  RoutePlan plan;
  std::mutex mutex;  // `answer`, set by a serving thread
  std::optional<HttpResponse> answer;
  bool submitted = false;
};

HttpResponse Refusal(int status, const std::string& error) {
  return {status, kJsonType, ErrorText(error), {}};
}

int NameValue(void* list, MHD_ValueKind, const char* name, const char* value) {
  static_cast<NameValues*>(list)->emplace_back(name ? name : "", value ? value : "");
  return MHD_YES;
}

std::string AddressText(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

HttpRequest ReadHead(MHD_Connection* connection, const char* url, const char* method) {
  HttpRequest request;
  request.method = method;
  request.path = url;
  MHD_get_connection_values(connection, MHD_HEADER_KIND,
                            reinterpret_cast<MHD_KeyValueIterator>(&NameValue), &request.headers);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND,
                            reinterpret_cast<MHD_KeyValueIterator>(&NameValue), &request.query);
  request.remote_address = AddressText(connection);
  return request;
}

// The body's declared length is past `max`.
bool DeclaredTooLarge(const HttpRequest& head, std::size_t max) {
  const std::string* length = head.Header(MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) return false;
  try {
    return std::stoull(*length) > max;
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpHandler& handler_in, HttpLimits limits_in)
      : handler(handler_in),
        limits(std::move(limits_in)),
        deadlines(limits.request_deadline),
        pool(limits.serving_threads, limits.max_waiting) {}

  // Adds the head's and the common headers to `response` (given up here)
  // and queues it.
  MHD_Result Send(MHD_Connection* connection, MHD_Response* response, const HttpResponse& head);
  MHD_Result Queue(MHD_Connection* connection, const HttpResponse& answer);
  MHD_Result QueueStream(MHD_Connection* connection, Exchange& exchange);
  MHD_Result RunPooled(MHD_Connection* connection, Exchange& exchange);
  MHD_Result Answer(MHD_Connection* connection, Exchange& exchange);
  void Tick();

  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* data,
                              std::size_t* size, void** context);
  static void OnCompleted(void* self, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode why);
  static void OnConnection(void* self, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode what);

  HttpHandler& handler;
  const HttpLimits limits;
  RequestDeadlines deadlines;
  ServingPool pool;
  MHD_Daemon* daemon = nullptr;
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex streams_mutex;
  std::set<StreamConnection*> streams;

  std::mutex tick_mutex;
  std::condition_variable tick_wake;
  bool tick_stop = false;
  std::thread ticker;
};

MHD_Result HttpServer::Impl::Send(MHD_Connection* connection, MHD_Response* response,
                                  const HttpResponse& head) {
  if (!head.content_type.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, head.content_type.c_str());
  }
  for (const auto& [name, value] : limits.common_headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  for (const auto& [name, value] : head.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(head.status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result HttpServer::Impl::Queue(MHD_Connection* connection, const HttpResponse& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  return Send(connection, response, answer);
}

MHD_Result HttpServer::Impl::QueueStream(MHD_Connection* connection, Exchange& exchange) {
  StreamConnection* stream = nullptr;
  MHD_Response* response = StreamConnection::Respond(
      connection, std::move(exchange.plan.stream),
      [this](StreamConnection* gone) {
        std::lock_guard<std::mutex> lock(streams_mutex);
        streams.erase(gone);
      },
      &stream);
  if (response == nullptr) return MHD_NO;
  {
    std::lock_guard<std::mutex> lock(streams_mutex);
    streams.insert(stream);
  }
  if (stopping) stream->Finish();
  return Send(connection, response, exchange.plan.answer);
}

MHD_Result HttpServer::Impl::RunPooled(MHD_Connection* connection, Exchange& exchange) {
  {
    std::lock_guard<std::mutex> lock(exchange.mutex);
    if (exchange.answer) return Queue(connection, *exchange.answer);
  }
  if (exchange.submitted) return MHD_YES;
  exchange.submitted = true;
  // Parked until its answer is made; the event loop goes on meanwhile.
  MHD_suspend_connection(connection);
  const bool taken = pool.Submit([connection, &exchange] {
    HttpResponse answer = exchange.plan.run(exchange.request);
    {
      std::lock_guard<std::mutex> lock(exchange.mutex);
      exchange.answer = std::move(answer);
    }
    MHD_resume_connection(connection);
  });
  if (taken) return MHD_YES;
  MHD_resume_connection(connection);
  std::lock_guard<std::mutex> lock(exchange.mutex);
  exchange.answer = Refusal(503, stopping ? "the host is stopping" : "too many requests at once");
  return MHD_YES;
}

MHD_Result HttpServer::Impl::Answer(MHD_Connection* connection, Exchange& exchange) {
  switch (exchange.plan.kind) {
    case RoutePlan::Kind::kAnswer:
      return Queue(connection, exchange.plan.answer);
    case RoutePlan::Kind::kInline:
      return Queue(connection, exchange.plan.run(exchange.request));
    case RoutePlan::Kind::kStream:
      return QueueStream(connection, exchange);
    case RoutePlan::Kind::kPooled:
      break;
  }
  return RunPooled(connection, exchange);
}

MHD_Result HttpServer::Impl::OnRequest(void* self, MHD_Connection* connection, const char* url,
                                       const char* method, const char*, const char* data,
                                       std::size_t* size, void** context) {
  Impl& server = *static_cast<Impl*>(self);
  auto* exchange = static_cast<Exchange*>(*context);
  if (exchange == nullptr) {
    // The head is in; nothing of the body is read before this decision.
    LowerThisThreadOnce();
    exchange = new Exchange;
    *context = exchange;
    exchange->request = ReadHead(connection, url, method);
    exchange->plan = server.handler.Plan(exchange->request);
    if (exchange->plan.kind == RoutePlan::Kind::kAnswer) {
      return server.Queue(connection, exchange->plan.answer);
    }
    if (DeclaredTooLarge(exchange->request, exchange->plan.max_body)) {
      return server.Queue(connection,
                          Refusal(413, "the body is larger than " +
                                           std::to_string(exchange->plan.max_body) + " bytes"));
    }
    return MHD_YES;
  }
  if (*size > 0) {
    // A body without a declared length (chunked) that runs past its
    // limit: the connection is cut where it stands, nothing more is read.
    if (exchange->request.body.size() + *size > exchange->plan.max_body) return MHD_NO;
    exchange->request.body.append(data, *size);
    *size = 0;
    return MHD_YES;
  }
  server.deadlines.Release(connection);
  return server.Answer(connection, *exchange);
}

void HttpServer::Impl::OnCompleted(void* self, MHD_Connection* connection, void** context,
                                   MHD_RequestTerminationCode) {
  Impl& server = *static_cast<Impl*>(self);
  delete static_cast<Exchange*>(*context);
  *context = nullptr;
  server.deadlines.Watch(connection, Clock::now());
}

void HttpServer::Impl::OnConnection(void* self, MHD_Connection* connection, void**,
                                    MHD_ConnectionNotificationCode what) {
  Impl& server = *static_cast<Impl*>(self);
  if (what == MHD_CONNECTION_NOTIFY_CLOSED) return server.deadlines.Close(connection);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info != nullptr) server.deadlines.Open(connection, info->connect_fd, Clock::now());
}

void HttpServer::Impl::Tick() {
  std::unique_lock<std::mutex> lock(tick_mutex);
  while (!tick_wake.wait_for(lock, kTickEvery, [this] { return tick_stop; })) {
    deadlines.CutOverdue(Clock::now());
    std::lock_guard<std::mutex> streams_lock(streams_mutex);
    for (StreamConnection* stream : streams) stream->Wake();
  }
}

HttpServer::HttpServer(HttpHandler& handler, HttpLimits limits)
    : impl_(std::make_unique<Impl>(handler, std::move(limits))) {}

HttpServer::~HttpServer() { Stop(Clock::now()); }

bool HttpServer::Start(const std::string& host, int port, std::string& error,
                       std::optional<ListenSocket> listener) {
  Impl& i = *impl_;
  const std::optional<ListenSocket> socket =
      listener ? listener : OpenListenSocket(host, port, kBacklog, error);
  if (!socket) return false;
  i.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, &Impl::OnRequest, &i, MHD_OPTION_LISTEN_SOCKET, socket->fd,
      MHD_OPTION_CONNECTION_LIMIT, i.limits.max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      i.limits.max_per_address, MHD_OPTION_CONNECTION_MEMORY_LIMIT, i.limits.connection_memory,
      MHD_OPTION_CONNECTION_TIMEOUT, i.limits.idle_timeout_seconds, MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::OnCompleted, &i, MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, &i,
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(kBacklog), MHD_OPTION_END);
  if (i.daemon == nullptr) {
    close(socket->fd);
    error = "the HTTP server could not start";
    return false;
  }
  i.port = socket->port;
  i.ticker = std::thread([&i] { i.Tick(); });
  return true;
}

int HttpServer::port() const { return impl_->port; }

std::size_t HttpServer::open_streams() const {
  std::lock_guard<std::mutex> lock(impl_->streams_mutex);
  return impl_->streams.size();
}

void HttpServer::Stop(std::chrono::steady_clock::time_point streams_deadline) {
  const std::optional<ListenSocket> listener = StopAndHandOver(streams_deadline);
  if (listener) close(listener->fd);
}

std::optional<ListenSocket> HttpServer::StopAndHandOver(
    std::chrono::steady_clock::time_point streams_deadline) {
  Impl& i = *impl_;
  if (i.daemon == nullptr) return std::nullopt;
  const MHD_socket listener = MHD_quiesce_daemon(i.daemon);
  while (open_streams() > 0 && Clock::now() < streams_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  i.stopping = true;
  // Requests under way finish and their connections are resumed; a
  // stream that has not ended is ended: the server may not stop with a
  // connection parked.
  i.pool.Stop();
  {
    std::lock_guard<std::mutex> lock(i.tick_mutex);
    i.tick_stop = true;
  }
  i.tick_wake.notify_all();
  if (i.ticker.joinable()) i.ticker.join();
  {
    std::lock_guard<std::mutex> lock(i.streams_mutex);
    for (StreamConnection* stream : i.streams) stream->Finish();
  }
  MHD_stop_daemon(i.daemon);
  i.daemon = nullptr;
  if (listener == MHD_INVALID_SOCKET) return std::nullopt;
  return ListenSocket{listener, i.port};
}

}  // namespace smd::web
