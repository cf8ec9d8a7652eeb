// smdhost's HTTP listener against clients that mean it harm, each from our
// own raw sockets on loopback: bodies and heads without end, requests that
// trickle, connections that idle, garbage, streams held open. While each
// attack holds its ground a normal client is answered and the polling
// rounds go on, the host's memory stays within a bound, and what the
// attacker sent is cut off long before it is all sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_site.h"

namespace http_test {
namespace {

// How far above its idle size the host may grow under any attack.
constexpr long kMemoryBoundKb = 64 * 1024;
// The attackers come from addresses of their own, so that the limit of
// connections per address does not also shut out the normal client.
constexpr char kNormalAddress[] = "127.0.0.1";

// A kernel figure of the host's memory from /proc, in kB: "VmRSS" now,
// "VmHWM" the peak since it started.
long MemoryKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A TCP connection from `source` (a loopback address) to the listener.
class RawConnection {
 public:
  RawConnection(const std::string& source, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, kNormalAddress, &to.sin_addr);
    connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // False once the server has closed or reset the connection.
  bool Send(const std::string& bytes) {
    return connected_ && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
  }
  // The server has ended the connection: nothing more will come, or it
  // was reset. Looks without waiting; what the server sent is read away.
  bool EndedByServer() {
    char buffer[4096];
    for (;;) {
      pollfd polled{fd_, POLLIN, 0};
      if (poll(&polled, 1, 0) <= 0) return false;
      const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) return true;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  const std::string& received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// What an attack holds while the normal client and the rounds are checked.
class Holding {
 public:
  virtual ~Holding() = default;
  // The attack still has its connections open (it is still holding).
  virtual bool StillHeld() = 0;
};

// Connections opened and then fed by a thread of their own until released.
class HeldConnections : public Holding {
 public:
  using Feed = std::function<void(RawConnection&, int turn)>;
  HeldConnections(const std::vector<std::string>& sources, int per_source, int port,
                  const std::string& opening, Feed feed = nullptr)
      : feed_(std::move(feed)) {
    for (const std::string& source : sources) {
      for (int i = 0; i < per_source; ++i) {
        connections_.push_back(std::make_unique<RawConnection>(source, port));
        if (!opening.empty()) connections_.back()->Send(opening);
      }
    }
    if (feed_) thread_ = std::thread([this] { Feeding(); });
  }
  ~HeldConnections() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool StillHeld() override { return Open() > 0; }
  // Connections the server has not ended.
  int Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    int open = 0;
    for (auto& connection : connections_) open += connection->EndedByServer() ? 0 : 1;
    return open;
  }

 private:
  void Feeding() {
    for (int turn = 0; !stop_; ++turn) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& connection : connections_) feed_(*connection, turn);
      }
      std::this_thread::sleep_for(500ms);
    }
  }

  const Feed feed_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<RawConnection>> connections_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `head`, then `piece` again and again up to `total` bytes or until
// the server ends the connection; how much it took.
std::size_t Flood(RawConnection& connection, const std::string& head, const std::string& piece,
                  std::size_t total) {
  std::size_t sent = 0;
  if (!connection.Send(head)) return sent;
  sent += head.size();
  while (sent < total && connection.Send(piece)) sent += piece.size();
  return sent;
}

// A site of one simulated unit with the listener on a free port.
class HostileSite : public ListeningSite {
 public:
  HostileSite()
      : ListeningSite("hostile-http", R"({"name": "room-h", "interval": 0.2,
      "http": {"listen": "127.0.0.1:9", "tokenFile": "token"},
      "buses": [{"name": "bench", "simulate": {"slaves": [1]},
                 "units": [{"dataId": 1, "slave": 1}]}]})") {}

  // The status of a normal GET, or 0 when it got no answer.
  int NormalGet(const std::string& path) const {
    httplib::Client client(kNormalAddress, port());
    client.set_connection_timeout(30, 0);
    client.set_read_timeout(30, 0);
    const httplib::Result result = client.Get(path.c_str());
    return result ? result->status : 0;
  }
  // Rounds the bus has completed; -1 when the host does not say.
  long Rounds() const {
    httplib::Client client(kNormalAddress, port());
    const httplib::Result result = client.Get("/api/site");
    if (!result || result->status != 200) return -1;
    return ParseJson(result->body)["buses"][0]["rounds"]["completed"].asInt64();
  }
};

const std::string kChunkedCommandHead =
    "POST /api/units/1/commands HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
std::string Chunk(std::size_t size) {
  char length[32];
  std::snprintf(length, sizeof length, "%zx\r\n", size);
  return length + std::string(size, ' ') + "\r\n";
}

// Well-formed UTF-8: every lead byte followed by its continuation bytes.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                               : (lead >> 3) == 0x1e               ? 4
                                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

struct Attack {
  const char* name;
  std::function<std::unique_ptr<Holding>(HostileSite&)> begin;
};

// Floods that the server must cut short: each runs to its end in `begin`
// and is checked there; they hold nothing afterwards.
class Finished : public Holding {
 public:
  bool StillHeld() override { return true; }
};

std::unique_ptr<Holding> FloodCase(HostileSite& site, const std::string& head,
                                   const std::string& piece, std::size_t total) {
  RawConnection connection("127.0.0.2", site.port());
  EXPECT_TRUE(connection.connected());
  const std::size_t sent = Flood(connection, head, piece, total);
  // Socket buffers take a few megabytes; the rest was refused.
  EXPECT_LT(sent, total / 2) << "the server read on instead of cutting the request off";
  EXPECT_TRUE(Eventually([&] { return connection.EndedByServer(); }, kPatience));
  return std::make_unique<Finished>();
}

TEST(HostileHttpClientTest, NoAttackStarvesTheApiOrGrowsTheHost) {
  HostileSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  ASSERT_EQ(site.NormalGet("/api/units"), 200);
  const long idle_kb = MemoryKb(site.host().pid(), "VmRSS");
  ASSERT_GT(idle_kb, 0);

  const std::string with_token = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const Attack kAttacks[] = {
      {"a chunked 64 MB command without a token",
       [&](HostileSite& s) {
         return FloodCase(s, kChunkedCommandHead + "\r\n", Chunk(65536), 64u << 20);
       }},
      {"a chunked 64 MB command with the token",
       [&](HostileSite& s) {
         return FloodCase(s, kChunkedCommandHead + with_token + "\r\n", Chunk(65536), 64u << 20);
       }},
      {"200,000 headers on a GET",
       [&](HostileSite& s) {
         return FloodCase(s, "GET /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                          "X-Padding: " + std::string(300, 'p') + "\r\n", 62u << 20);
       }},
      {"a path without end",
       [&](HostileSite& s) {
         return FloodCase(s, "GET /api/", std::string(65536, 'a'), 64u << 20);
       }},
      {"garbage", [&](HostileSite& s) {
         return FloodCase(s, "\x16\x03\x01\x02\x00", std::string(4096, '\xff'), 64u << 20);
       }},
      {"80 heads sent one byte every half second",
       [&](HostileSite& s) {
         return std::make_unique<HeldConnections>(
             std::vector<std::string>{"127.0.0.2"}, 80, s.port(),
             "GET /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ",
             [](RawConnection& connection, int) { connection.Send("s"); });
       }},
      {"200 idle connections",
       [&](HostileSite& s) {
         return std::make_unique<HeldConnections>(
             std::vector<std::string>{"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}, 50,
             s.port(), "");
       }},
      {"40 event streams never read",
       [&](HostileSite& s) {
         auto streams = std::make_unique<HeldConnections>(
             std::vector<std::string>{"127.0.0.7"}, 40, s.port(),
             "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
         // One more is refused, the held ones are not dropped for it.
         EXPECT_TRUE(Eventually([&] {
           RawConnection extra("127.0.0.8", s.port());
           extra.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
           Eventually([&] { return extra.EndedByServer(); }, 5s);
           return extra.received().rfind("HTTP/1.1 503", 0) == 0;
         }, kPatience));
         return streams;
       }},
  };
  for (const Attack& attack : kAttacks) {
    SCOPED_TRACE(attack.name);
    const long rounds = site.Rounds();
    const std::unique_ptr<Holding> holding = attack.begin(site);
    for (int request = 0; request < 4; ++request) EXPECT_EQ(site.NormalGet("/api/units"), 200);
    // Answered while the attack still held its ground, not after the
    // server had shed it.
    EXPECT_TRUE(holding->StillHeld());
    EXPECT_TRUE(Eventually([&] { return site.Rounds() > rounds; }, kPatience));
    const long peak_kb = MemoryKb(site.host().pid(), "VmHWM");
    EXPECT_LT(peak_kb - idle_kb, kMemoryBoundKb) << "idle " << idle_kb << " kB, peak " << peak_kb;
  }
  const host_test::Exit exit = site.host().Finish(SIGTERM);
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// A client may hold one connection per address up to the limit; the rest
// are refused at once, and a request that trickles is cut at its deadline
// however steadily it trickles.
TEST(HostileHttpClientTest, TricklingRequestsAreCutAndOneAddressHoldsAtMostItsShare) {
  HostileSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  HeldConnections slow({"127.0.0.9"}, 70, site.port(),
                       "GET /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ",
                       [](RawConnection& connection, int) { connection.Send("s"); });
  EXPECT_TRUE(Eventually([&] { return slow.Open() <= 64; }, kPatience)) << slow.Open();
  EXPECT_GT(slow.Open(), 0);
  EXPECT_TRUE(Eventually([&] { return slow.Open() == 0; }, kPatience)) << slow.Open();
  EXPECT_EQ(site.NormalGet("/api/units"), 200);
}

// The listener does not share its port: a second host on the address
// fails its start instead of taking half of the first one's clients, and
// their tokens, as SO_REUSEPORT would let the kernel hand them out.
TEST(HostileHttpClientTest, ASecondHostOnTheSameAddressFailsItsStart) {
  HostileSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  const host_test::Exit second = host_test::RunHost(
      {"--site", site.site_file(), "--http", "127.0.0.1:" + std::to_string(site.port())});
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(site.port()) +
                            ": Address already in use"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(site.NormalGet("/api/units"), 200);
}

// A page whose name an attacker rebinds to 127.0.0.1 reaches the listener
// from this machine with its own name: it reads nothing without the token.
// No page of ours may be framed by another site's.
TEST(HostileHttpClientTest, AReboundNameReadsNothingAndNoPageIsFramed) {
  HostileSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  httplib::Client client(kNormalAddress, site.port());
  struct Case {
    const char* host;
    int status;
  };
  const Case kCases[] = {{"evil.example", 401},
                         {"evil.example:8080", 401},
                         {"localhost", 200},
                         {"127.0.0.1", 200}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    for (const char* path : {"/api/site", "/api/units/1/snapshot", "/metrics"}) {
      const httplib::Result result =
          client.Get(path, {{"Host", c.host}, {"Origin", std::string("http://") + c.host}});
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, c.status) << path;
    }
  }
  const httplib::Result with_token = client.Get(
      "/api/site", {{"Host", "evil.example"}, {"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->status, 200);
  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
}

// Error answers stay valid UTF-8 JSON whatever bytes the path held.
TEST(HostileHttpClientTest, ErrorAnswersAreValidJsonWhateverThePathHeld) {
  HostileSite site;
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  for (const char* path : {"/api/units/%E4%B8%AD%E4%B8%AD%E4%B8%AD%E4%B8%AD%E4%B8%AD%E4%B8%AD%E4%B8"
                           "%AD%E4%B8%AD%E4%B8%AD%E4%B8%AD%E4%B8%AD",
                           "/api/units/%FF%FE%C3x"}) {
    SCOPED_TRACE(path);
    RawConnection connection("127.0.0.1", site.port());
    connection.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    "Connection: close\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return connection.EndedByServer(); }, kPatience));
    const std::string& answer = connection.received();
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    Json::Value document;
    Json::CharReaderBuilder builder;
    Json::Value strict;
    Json::CharReaderBuilder::strictMode(&strict);
    builder.settings_ = strict;
    std::string errors;
    std::istringstream text(answer.substr(body + 4));
    EXPECT_TRUE(IsUtf8(answer.substr(body + 4))) << answer;
    EXPECT_TRUE(Json::parseFromStream(builder, text, &document, &errors)) << answer;
    EXPECT_TRUE(document["error"].isString()) << answer;
  }
}

}  // namespace
}  // namespace http_test
