#include "mqtt_connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace smd::mqtt {

namespace {

// How long a poll waits at most: keepalive pings are due by the second.
constexpr int kPollMs = 1000;
// Stopping sends what is queued and the disconnect for at most this long.
constexpr auto kStopFlush = std::chrono::seconds(2);

std::once_flag library_ready;

std::string ErrorText(int code) {
  if (code == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(code);
}

// The broker's reason for refusing the connection, as part of a line:
// MQTT 5 reason codes ("Bad User Name or Password" said "bad user name or
// password").
std::string RefusalText(int code) {
  std::string text = mosquitto_reason_string(code);
  if (!text.empty() && text.back() == '.') text.pop_back();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Seconds(std::chrono::milliseconds span) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return whole > 0 ? std::to_string(whole) + " s" : std::to_string(span.count()) + " ms";
}

}  // namespace

Connection::Connection(ConnectionOptions options, TruthWanted truth_wanted, Received received,
                       Notice notice)
    : options_(std::move(options)),
      truth_wanted_(std::move(truth_wanted)),
      received_(std::move(received)),
      notice_(std::move(notice)),
      broker_(options_.host + ":" + std::to_string(options_.port)),
      retry_(options_.retry_first, options_.retry_max) {}

Connection::~Connection() {
  Stop({});
  if (client_ != nullptr) mosquitto_destroy(client_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool Connection::MakeClient(std::string& error) {
  mosquitto* made = mosquitto_new(options_.client_id.c_str(), true, this);
  if (made == nullptr) {
    error = "mqtt: cannot make a client: " + std::string(std::strerror(errno));
    return false;
  }
  int code = MOSQ_ERR_SUCCESS;
  if (!options_.username.empty()) {
    code =
        mosquitto_username_pw_set(made, options_.username.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str());
  }
  if (code == MOSQ_ERR_SUCCESS && !options_.will_topic.empty()) {
    code = mosquitto_will_set(made, options_.will_topic.c_str(),
                              static_cast<int>(options_.will_payload.size()),
                              options_.will_payload.data(), 1, true);
  }
  if (code == MOSQ_ERR_SUCCESS && !options_.ca_file.empty()) {
    code = mosquitto_tls_set(made, options_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  if (code != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(made);
    error = "mqtt: " + ErrorText(code);
    return false;
  }
  // MQTT 5 tells a retained message from a fresh one however it comes.
  mosquitto_int_option(made, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_callback_set(made, &Connection::OnConnect);
  mosquitto_message_callback_set(made, &Connection::OnMessage);
  mosquitto_publish_callback_set(made, &Connection::OnPublished);
  mosquitto_log_callback_set(made, &Connection::OnLog);
  if (client_ != nullptr) mosquitto_destroy(client_);
  client_ = made;
  return true;
}

bool Connection::Start(std::string& error) {
  std::call_once(library_ready, [] { mosquitto_lib_init(); });
  if (!MakeClient(error)) return false;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    error = "mqtt: cannot make an eventfd: " + std::string(std::strerror(errno));
    return false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

bool Connection::Publish(Message message) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto taken = [this] {
      return stopping_ || !connected_.load() || queue_.size() < kMaxQueued;
    };
    if (!room_.wait_for(lock, kRoomWait, taken)) return false;
    if (stopping_ || !connected_.load()) return false;
    queue_.push_back(std::move(message));
  }
  Wake();
  return true;
}

void Connection::Stop(const Message& last) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    if (!stopping_ && !last.topic.empty()) {
      last_ = last;
      has_last_ = true;
    }
    stopping_ = true;
  }
  stopping_signal_.notify_all();
  room_.notify_all();
  Wake();
  thread_.join();
}

void Connection::Wake() {
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
    // Already signalled past its limit: the loop wakes anyway.
  }
}

void Connection::Say(const std::string& line) {
  if (notice_) notice_("mqtt: " + line);
}

void Connection::OnConnect(mosquitto* client, void* self, int code) {
  auto& connection = *static_cast<Connection*>(self);
  if (code != 0) {
    // Said by Lost() when the library gives up on the socket right after.
    connection.refusal_reason_ = "the broker refused the connection: " + RefusalText(code);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(connection.mutex_);
    connection.queue_.clear();
    connection.connected_.store(true);
  }
  connection.refusal_.clear();
  connection.retry_.Reset();
  connection.unsent_ = 0;
  for (const std::string& topic : connection.options_.subscriptions) {
    mosquitto_subscribe_v5(client, nullptr, topic.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                           nullptr);
  }
  connection.Say("connected to " + connection.broker_ + " as " + connection.options_.client_id);
  if (connection.truth_wanted_) connection.truth_wanted_();
}

void Connection::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto& connection = *static_cast<Connection*>(self);
  if (!connection.received_ || message->topic == nullptr) return;
  const char* bytes = static_cast<const char*>(message->payload);
  Incoming incoming;
  incoming.topic = message->topic;
  incoming.size =
      bytes == nullptr || message->payloadlen < 0 ? 0 : std::size_t(message->payloadlen);
  incoming.retained = message->retain;
  // Told by its size: a payload of megabytes is never copied.
  if (incoming.size <= connection.options_.max_payload)
    incoming.payload.assign(bytes, incoming.size);
  connection.received_(incoming);
}

void Connection::OnPublished(mosquitto*, void* self, int) {
  auto& connection = *static_cast<Connection*>(self);
  // A message handed on before a reconnection may still be reported.
  if (connection.unsent_ > 0) --connection.unsent_;
}

// libmosquitto's own error for any TLS failure is "A TLS error occurred",
// which does not tell a wrong caFile from a broker that speaks no TLS; the
// reason OpenSSL gave is only in the library's log.
void Connection::OnLog(mosquitto*, void* self, int level, const char* text) {
  constexpr char kOpenssl[] = "OpenSSL Error";
  if (level != MOSQ_LOG_ERR || text == nullptr ||
      std::strncmp(text, kOpenssl, sizeof kOpenssl - 1) != 0)
    return;
  const std::string line = text;
  // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
  const std::size_t colon = line.rfind(':');
  auto& connection = *static_cast<Connection*>(self);
  connection.tls_error_ = colon == std::string::npos ? line : line.substr(colon + 1);
}

std::string Connection::Why(int code) {
  std::string why = ErrorText(code);
  if (code == MOSQ_ERR_TLS && !tls_error_.empty()) {
    why = "the TLS handshake failed: " + tls_error_;
  }
  tls_error_.clear();
  return why;
}

void Connection::Lost(const std::string& why) {
  const bool was_connected = connected_.load();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_.store(false);
    queue_.clear();
  }
  room_.notify_all();
  const std::string reason = refusal_reason_.empty() ? why : refusal_reason_;
  refusal_reason_.clear();
  if (was_connected) {
    Say("connection to " + broker_ + " lost (" + reason + "); reconnecting");
    refusal_ = reason;
  } else if (reason != refusal_) {
    // One line per episode: the same failure again is not said again.
    Say("cannot connect to " + broker_ + ": " + reason + "; trying again with back-off up to " +
        Seconds(options_.retry_max));
    refusal_ = reason;
  }
}

bool Connection::Pause(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_signal_.wait_until(lock, until, [this] { return stopping_; });
  return !stopping_;
}

void Connection::SendQueued() {
  std::deque<Message> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
  }
  room_.notify_all();
  for (const Message& message : batch) {
    const int code = mosquitto_publish(client_, nullptr, message.topic.c_str(),
                                       static_cast<int>(message.payload.size()),
                                       message.payload.data(), message.qos, message.retain);
    if (code == MOSQ_ERR_SUCCESS) ++unsent_;
  }
}

bool Connection::Renew() {
  // libmosquitto keeps the messages it had not yet handed over, and sends
  // them on the next connection: after the truth published then, so that
  // an alarm's older state would stay retained. A new client forgets them;
  // the truth is published again in full once connected.
  std::string error;
  if (MakeClient(error)) return true;
  Say(error + "; trying again with the old client");
  return false;
}

bool Connection::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

// One try to open the socket, at the time the back-off allows; false when
// the try failed (said, and the next one set) or the connection stops.
bool Connection::TryToOpen(Tries& tries) {
  if (!Pause(tries.next)) return false;
  const int keepalive = static_cast<int>(options_.keepalive.count());
  const int code = tries.first ? mosquitto_connect_async(client_, options_.host.c_str(),
                                                         options_.port, keepalive)
                               : mosquitto_reconnect_async(client_);
  if (code == MOSQ_ERR_SUCCESS || code == MOSQ_ERR_CONN_PENDING) {
    tries.first = false;
    return true;
  }
  // A host name that does not resolve leaves the client without a host:
  // the first call is made again.
  tries.first = tries.first && code != MOSQ_ERR_ERRNO;
  Lost(Why(code));
  tries.next = std::chrono::steady_clock::now() + retry_.Next();
  return false;
}

// One wait on the socket and the wake-up, then what libmosquitto has to
// read, write and keep alive; its code, MOSQ_ERR_SUCCESS while it holds.
int Connection::Exchange() {
  // The next batch once libmosquitto has written the last, and while
  // what the broker has not yet acknowledged stays bounded.
  if (!mosquitto_want_write(client_) && unsent_ < kMaxQueued) SendQueued();
  pollfd fds[2] = {{mosquitto_socket(client_),
                    static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)), 0},
                   {wake_fd_, POLLIN, 0}};
  if (poll(fds, 2, kPollMs) < 0 && errno != EINTR) fds[0].revents = POLLERR;
  if (fds[1].revents & POLLIN) {
    std::uint64_t count = 0;
    if (read(wake_fd_, &count, sizeof count) < 0) {
      // Nothing was pending after all.
    }
  }
  int code = MOSQ_ERR_SUCCESS;
  if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) code = mosquitto_loop_read(client_, 1);
  if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(client_)) {
    code = mosquitto_loop_write(client_, 1);
  }
  if (code == MOSQ_ERR_SUCCESS) code = mosquitto_loop_misc(client_);
  return code;
}

void Connection::Loop() {
  Tries tries{true, std::chrono::steady_clock::now()};
  bool open = false;  // a socket is connecting or connected
  while (!Stopping()) {
    if (!open && !(open = TryToOpen(tries))) continue;
    const int code = Exchange();
    if (code == MOSQ_ERR_SUCCESS) continue;
    open = false;
    Lost(Why(code));
    tries.next = std::chrono::steady_clock::now() + retry_.Next();
    tries.first = Renew();
  }
  if (open) SayGoodbye();
}

// A clean goodbye: the site's last word, then the disconnect, which keeps
// the broker from sending the will.
void Connection::SayGoodbye() {
  bool has_last = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    has_last = has_last_;
  }
  if (connected_.load()) {
    SendQueued();
    if (has_last) {
      mosquitto_publish(client_, nullptr, last_.topic.c_str(),
                        static_cast<int>(last_.payload.size()), last_.payload.data(), last_.qos,
                        last_.retain);
    }
  }
  mosquitto_disconnect(client_);
  const auto deadline = std::chrono::steady_clock::now() + kStopFlush;
  while (mosquitto_want_write(client_) && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{mosquitto_socket(client_), POLLOUT, 0};
    if (fd.fd < 0 || poll(&fd, 1, 100) < 0) break;
    if (mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS) break;
  }
  connected_.store(false);
}

}  // namespace smd::mqtt
