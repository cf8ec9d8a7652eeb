// The parts of the HTTP server that hold time, driven by the test's own
// clock: a request that trickles is cut at its deadline and only then,
// one being answered is left alone; an event stream says it is alive
// after a quiet while, passes each happening on, ends at the stop and
// lets a client that fell behind go.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "host/board/site_board.h"
#include "host/web/event_stream.h"
#include "host/web/request_deadlines.h"

namespace smd::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair of sockets: the server's end and the client's.
class SocketPair {
 public:
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds_); }
  ~SocketPair() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int server() const { return fds_[0]; }
  // The server's end was shut down: the client reads the end at once.
  bool CutOff() const {
    char byte;
    return recv(fds_[1], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(RequestDeadlinesTest, ARequestIsCutAtItsDeadlineAndOnlyWhileItArrives) {
  RequestDeadlines deadlines(10s);
  const Clock::time_point start{};
  SocketPair trickling, answered, kept_alive;
  deadlines.Open(&trickling, trickling.server(), start);
  deadlines.Open(&answered, answered.server(), start);
  deadlines.Open(&kept_alive, kept_alive.server(), start);
  deadlines.Release(&answered);  // its request is in and being answered
  deadlines.Release(&kept_alive);
  deadlines.Watch(&kept_alive, start + 5s);  // answered; its next request may start

  EXPECT_EQ(deadlines.CutOverdue(start + 9s), 0u);
  EXPECT_FALSE(trickling.CutOff());
  EXPECT_EQ(deadlines.CutOverdue(start + 10s), 1u);
  EXPECT_TRUE(trickling.CutOff());
  EXPECT_FALSE(kept_alive.CutOff());
  EXPECT_EQ(deadlines.CutOverdue(start + 15s), 1u);
  EXPECT_TRUE(kept_alive.CutOff());
  // However long an answer takes, it is not a request arriving.
  EXPECT_EQ(deadlines.CutOverdue(start + 1h), 0u);
  EXPECT_FALSE(answered.CutOff());
}

TEST(RequestDeadlinesTest, AClosedConnectionIsNeverTouchedAgain) {
  RequestDeadlines deadlines(10s);
  const Clock::time_point start{};
  SocketPair pair;
  deadlines.Open(&pair, pair.server(), start);
  deadlines.Close(&pair);
  // The server may by now have given its descriptor to another client.
  EXPECT_EQ(deadlines.CutOverdue(start + 1h), 0u);
  EXPECT_FALSE(pair.CutOff());
}

class EventStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::size_t bus = board_.AddBus("rs485-1", "RTU /dev/ttyUSB0 9600 8N1", {});
    unit_ = board_.AddUnit({7, bus, 2, "ventorq.so", {"回风温度"}, {106}});
    open_->store(1);  // as the routes count it before they make a stream
    stream_ = std::make_unique<EventStream>(board_.Subscribe(kStreamQueue), open_,
                                            [this] { return now_; });
    stream_->OnReady([this] { ++ready_; });
  }

  StreamSource::Pull Next(std::string& out) {
    out.clear();
    return stream_->Next(out);
  }

  SiteBoard board_{"room-a"};
  std::size_t unit_ = 0;
  std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
  Clock::time_point now_{};
  std::atomic<int> ready_{0};
  std::unique_ptr<EventStream> stream_;
};

TEST_F(EventStreamTest, AQuietStreamSaysItIsAliveEveryFifteenSeconds) {
  std::string out;
  ASSERT_EQ(Next(out), StreamSource::Pull::kData);
  EXPECT_EQ(out, kKeepAliveComment);  // at once: the client knows it is subscribed
  now_ += 14s;
  EXPECT_EQ(Next(out), StreamSource::Pull::kWait);
  EXPECT_EQ(out, "");
  now_ += 1s;
  ASSERT_EQ(Next(out), StreamSource::Pull::kData);
  EXPECT_EQ(out, kKeepAliveComment);
  EXPECT_EQ(Next(out), StreamSource::Pull::kWait);
}

TEST_F(EventStreamTest, EachHappeningWakesTheReaderAndTheStopEndsTheStream) {
  std::string out;
  ASSERT_EQ(Next(out), StreamSource::Pull::kData);
  EXPECT_EQ(Next(out), StreamSource::Pull::kWait);
  board_.AlarmChanged(unit_, "602400101013", "滤网压差报警", true, "2026-12-16 13:45:01");
  EXPECT_GE(ready_.load(), 1);
  ASSERT_EQ(Next(out), StreamSource::Pull::kData);
  EXPECT_EQ(out.rfind("event: alarm\ndata: {", 0), 0u) << out;
  EXPECT_NE(out.find("滤网压差报警"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");

  const int before = ready_.load();
  board_.Close();
  EXPECT_GT(ready_.load(), before);
  EXPECT_EQ(Next(out), StreamSource::Pull::kEnd);
  stream_.reset();
  EXPECT_EQ(open_->load(), 0);
}

TEST_F(EventStreamTest, AReaderThatFellBehindIsLetGo) {
  std::string out;
  ASSERT_EQ(Next(out), StreamSource::Pull::kData);
  for (std::size_t i = 0; i <= kStreamQueue; ++i) {
    board_.AlarmChanged(unit_, "602400101013", "滤网压差报警", i % 2 == 0, "2026-12-16 13:45:01");
  }
  EXPECT_EQ(Next(out), StreamSource::Pull::kDrop);
}

}  // namespace
}  // namespace smd::web
