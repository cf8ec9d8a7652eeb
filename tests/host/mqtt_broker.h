// Debian's mosquitto broker on a free loopback port, started and killed by
// a test, and a subscriber to everything on it that also publishes what
// the test sends. The subscriber makes every libmosquitto call on a thread
// of its own, so the library is used as single-threaded.
#pragma once

#include <mosquitto.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "support/ports.h"
#include "support/process.h"

namespace mqtt_test {

using namespace std::chrono_literals;

inline constexpr char kBrokerProgram[] = "/usr/sbin/mosquitto";
inline constexpr char kPasswdProgram[] = "/usr/bin/mosquitto_passwd";
inline constexpr char kOpensslProgram[] = "/usr/bin/openssl";

// Made in `folder` with the openssl command, for this run only: a CA
// (`name`.pem), and with `server`, a certificate it signed for 127.0.0.1
// and localhost (server.pem, its key server.key). Elliptic-curve keys:
// quick to make under an emulator. No key has a passphrase, so nothing
// secret stands on a command line.
inline bool MakeCertificates(const std::string& folder, const std::string& name, bool server) {
  const std::string ca = folder + "/" + name;
  const auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), kOpensslProgram);
    return test_support::Run(args).status == 0;
  };
  if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign"})) {
    return false;
  }
  if (!server) return true;
  std::ofstream(folder + "/server.ext")
      << "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
  if (!run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            folder + "/server.key", "-out", folder + "/server.csr", "-subj", "/CN=localhost"}) ||
      !run({"x509", "-req", "-in", folder + "/server.csr", "-CA", ca + ".pem", "-CAkey",
            ca + ".key", "-CAcreateserial", "-out", folder + "/server.pem", "-days", "2",
            "-extfile", folder + "/server.ext"})) {
    return false;
  }
  // Read by the broker after it has left root for its own user.
  std::filesystem::permissions(folder + "/server.key", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  return true;
}

// The broker, in `folder`: anonymous, or only `user` with `password`;
// retained messages lost when it goes, or kept over a restart; with
// TLS, a second listener that speaks it (the subscriber stays on the
// plain one).
class Broker {
 public:
  struct Login {
    std::string user;
    std::string password;
  };

  explicit Broker(std::string folder)
      : folder_(std::move(folder)), port_(test_support::FreeLoopbackPort()) {}
  ~Broker() { Kill(); }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Its retained messages saved when it stops and read when it starts, as
  // a broker that keeps them does.
  void KeepRetained() { keep_retained_ = true; }

  // A TLS listener as well, on a port of its own, with the certificate
  // MakeCertificates() left in the folder.
  void ListenWithTls() { tls_port_ = test_support::FreeLoopbackPort(); }
  std::string tls_address() const { return "127.0.0.1:" + std::to_string(tls_port_); }

  // Starts it (again, on the same port) and waits until it accepts.
  bool Start(const std::optional<Login>& login = std::nullopt) {
    const std::string config = folder_ + "/mosquitto.conf";
    std::ofstream file(config);
    file << "listener " << port_ << " 127.0.0.1\n"
         << "log_dest none\n";
    if (tls_port_ != 0) {
      file << "listener " << tls_port_ << " 127.0.0.1\n"
           << "certfile " << folder_ << "/server.pem\n"
           << "keyfile " << folder_ << "/server.key\n";
    }
    if (keep_retained_) {
      // Written by the broker after it has left root for its own user.
      const std::string kept = folder_ + "/kept";
      std::filesystem::create_directories(kept);
      std::filesystem::permissions(kept, std::filesystem::perms::all);
      file << "persistence true\npersistence_location " << kept << "/\n";
    } else {
      file << "persistence false\n";
    }
    if (login) {
      const std::string passwords = folder_ + "/passwords";
      std::filesystem::remove(passwords);
      const test_support::Exit made =
          test_support::Run({kPasswdProgram, "-b", "-c", passwords, login->user, login->password});
      if (made.status != 0) return false;
      file << "allow_anonymous false\npassword_file " << passwords << "\n";
    } else {
      file << "allow_anonymous true\n";
    }
    file.close();
    process_ = std::make_unique<test_support::Process>(
        std::vector<std::string>{kBrokerProgram, "-c", config});
    return host_test::Eventually(
        [this] {
          return test_support::Accepts(port_) &&
                 (tls_port_ == 0 || test_support::Accepts(tls_port_));
        },
        20s);
  }

  // Gone at once, without a word to its clients.
  void Kill() {
    if (process_) process_->Finish(SIGKILL);
    process_.reset();
  }

  // Ended as a service is stopped: what it keeps is saved first.
  void Stop() {
    if (process_) process_->Finish(SIGTERM);
    process_.reset();
  }

 private:
  std::string folder_;
  int port_;
  bool keep_retained_ = false;
  int tls_port_ = 0;  // 0: none
  std::unique_ptr<test_support::Process> process_;
};

struct Received {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// Subscribed to "#" for as long as it lives, reconnecting when the broker
// comes back.
class Subscriber {
 public:
  explicit Subscriber(int port) : port_(port) {
    std::call_once(ready_, [] { mosquitto_lib_init(); });
    thread_ = std::thread([this] { Run(); });
  }
  ~Subscriber() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    outgoing_.push_back({topic, payload, retain});
  }

  // The last message on `topic`, waited for until `accept` takes it.
  std::optional<Received> Await(
      const std::string& topic,
      const std::function<bool(const Received&)>& accept = [](const Received&) { return true; }) {
    std::optional<Received> found;
    host_test::Eventually([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
        if (it->topic == topic) {
          if (accept(*it)) found = *it;
          return found.has_value();
        }
      }
      return false;
    });
    return found;
  }

  // Every message so far on a topic starting with `prefix`.
  std::vector<Received> Under(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> found;
    for (const Received& message : received_) {
      if (message.topic.rfind(prefix, 0) == 0) found.push_back(message);
    }
    return found;
  }

 private:
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& subscriber = *static_cast<Subscriber*>(self);
    const char* bytes = static_cast<const char*>(message->payload);
    std::lock_guard<std::mutex> lock(subscriber.mutex_);
    subscriber.received_.push_back(
        {message->topic, std::string(bytes, bytes ? std::size_t(message->payloadlen) : 0),
         message->retain});
  }

  void Run() {
    mosquitto* client = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client, &Subscriber::OnMessage);
    bool connected = false;
    for (;;) {
      std::deque<Received> outgoing;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
        if (connected) outgoing.swap(outgoing_);
      }
      if (!connected) {
        connected = mosquitto_connect(client, "127.0.0.1", port_, 30) == MOSQ_ERR_SUCCESS &&
                    mosquitto_subscribe(client, nullptr, "#", 1) == MOSQ_ERR_SUCCESS;
        if (!connected) std::this_thread::sleep_for(100ms);  // the broker is not back yet
        continue;
      }
      for (const Received& message : outgoing) {
        mosquitto_publish(client, nullptr, message.topic.c_str(),
                          static_cast<int>(message.payload.size()), message.payload.data(), 1,
                          message.retained);
      }
      if (mosquitto_loop(client, 50, 1) != MOSQ_ERR_SUCCESS) connected = false;
    }
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
  }

  static inline std::once_flag ready_;
  const int port_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::deque<Received> outgoing_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace mqtt_test
