// One connection to an MQTT broker (libmosquitto), kept up on a thread of
// its own: connected without blocking, reconnected with back-off after a
// refusal or a loss, and every libmosquitto call made on that thread, so
// that the library is used as single-threaded and no other thread (a bus
// worker least of all) ever waits for the network.
//
// Other threads hand messages over with Publish(): taken only while the
// broker is connected, into a bounded queue the connection's thread hands
// to libmosquitto a batch at a time, the next batch only once the last is
// written and while fewer than kMaxQueued wait for the broker's word. A
// publisher waits for room (never a bus worker: only the MQTT side's own
// threads publish). Nothing is kept for a broker that is away: whoever
// publishes tells the whole truth again when it comes back (the
// `truth_wanted` callback).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/bus/backoff.h"

struct mosquitto;
struct mosquitto_message;

namespace smd::mqtt {

struct ConnectionOptions {
  std::string host;
  int port = 1883;
  std::string client_id;
  std::string username;  // "": none
  std::string password;  // with a username only
  std::string ca_file;   // "": plain TCP; else TLS, the broker checked against it
  // Sent by the broker for this client when it goes without a word.
  std::string will_topic;
  std::string will_payload;
  // Subscribed to at every connection, retained messages flagged as such
  // (MQTT 5's "retain as published": MQTT 3.1.1 clears the flag on a
  // message that comes while subscribed, retained or not).
  std::vector<std::string> subscriptions;
  // Payloads copied at most: a larger one is handed on by its size alone
  // (libmosquitto has read it; nothing of ours holds it).
  std::size_t max_payload = std::numeric_limits<std::size_t>::max();
  std::chrono::seconds keepalive{30};
  std::chrono::milliseconds retry_first{1000};
  std::chrono::milliseconds retry_max{30000};
};

struct Message {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

// A message on a subscribed topic.
struct Incoming {
  std::string topic;
  std::string payload;    // empty when `size` is over ConnectionOptions::max_payload
  std::size_t size = 0;   // the payload's, as sent
  bool retained = false;  // the broker kept it from before: no one sends it now
};

class Connection {
 public:
  // On the connection's thread; none may block or publish. `truth_wanted`:
  // the broker was (re)connected, so everything retained is to be
  // published again. `received`: a message on a
  // subscribed topic. `notice`: a line for the console.
  using TruthWanted = std::function<void()>;
  using Received = std::function<void(const Incoming&)>;
  using Notice = std::function<void(const std::string&)>;

  // Messages waiting to be handed to libmosquitto at most, and handed to
  // it but not yet sent (QoS 0) or acknowledged (QoS 1) at most: MQTT 5
  // holds messages past the broker's receive maximum inside libmosquitto.
  static constexpr std::size_t kMaxQueued = 1024;
  // How long a publisher waits for room before the message is dropped.
  static constexpr std::chrono::seconds kRoomWait{10};

  Connection(ConnectionOptions options, TruthWanted truth_wanted, Received received, Notice notice);
  ~Connection();  // Stop()
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sets up the client (TLS included) and starts the connection's thread;
  // false with `error` when the library refuses the settings.
  bool Start(std::string& error);
  // Queued while connected, waiting for room up to kRoomWait; false
  // (dropped) while not connected, or stopping. Any thread but the
  // connection's own.
  bool Publish(Message message);
  bool connected() const { return connected_.load(); }
  // Sends `last` (the site going offline) if connected, disconnects
  // cleanly (the will is not sent) and ends the thread, within a bound.
  void Stop(const Message& last);

 private:
  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
  static void OnPublished(mosquitto* client, void* self, int message_id);
  static void OnLog(mosquitto* client, void* self, int level, const char* text);

  // A client with every option set, in place of the old one (destroyed);
  // the old one stays when no new one can be made.
  bool MakeClient(std::string& error);
  // After a lost connection: a new client, so that nothing the old one
  // still held goes out after the truth. True when it is new (connect it
  // afresh), false when the old one stays (reconnect it).
  bool Renew();
  // When the socket is next tried, and whether the first connect call is
  // still to be made.
  struct Tries {
    bool first = true;
    std::chrono::steady_clock::time_point next;
  };
  void Loop();
  bool Stopping();
  bool TryToOpen(Tries& tries);
  int Exchange();
  void SayGoodbye();
  // Waits until `until` or Stop(); false when stopping.
  bool Pause(std::chrono::steady_clock::time_point until);
  // Hands the queued messages to libmosquitto (its thread only).
  void SendQueued();
  void Wake();
  void Lost(const std::string& why);
  // Why a call failed, as part of a line.
  std::string Why(int code);
  void Say(const std::string& line);

  const ConnectionOptions options_;
  const TruthWanted truth_wanted_;
  const Received received_;
  const Notice notice_;
  const std::string broker_;  // HOST:PORT as said on the console
  mosquitto* client_ = nullptr;
  int wake_fd_ = -1;  // an eventfd: a message queued, or stopping
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable stopping_signal_;
  std::condition_variable room_;
  std::deque<Message> queue_;
  bool stopping_ = false;
  bool has_last_ = false;
  Message last_;
  std::atomic<bool> connected_{false};

  // The connection's thread only.
  std::string refusal_;         // why the last try failed, said once per episode
  std::string refusal_reason_;  // the broker's answer to the try under way
  std::string tls_error_;       // OpenSSL's reason for the last TLS failure
  Backoff<std::chrono::milliseconds> retry_;
  std::size_t unsent_ = 0;  // handed to libmosquitto, not yet published
};

}  // namespace smd::mqtt
