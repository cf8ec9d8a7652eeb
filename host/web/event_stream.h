// The board's happenings as Server-Sent Events: "event: KIND" and
// "data: JSON" per happening, and a comment line while nothing happens,
// so that proxies and clients know the stream is alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/board/site_board.h"
#include "http_exchange.h"

namespace smd::web {

inline constexpr char kEventStreamType[] = "text/event-stream";
// Happenings a stream holds for a client that has not read them yet: a
// few rounds of every unit of a large site. A client further behind is
// dropped.
inline constexpr std::size_t kStreamQueue = 1024;
inline constexpr std::chrono::seconds kKeepAliveEvery{15};
inline constexpr char kKeepAliveComment[] = ": keep-alive\n\n";

// One happening as the stream carries it.
std::string EventMessage(const BoardEvent& event);

class EventStream : public StreamSource {
 public:
  using Clock = std::chrono::steady_clock;

  // `open` counts the streams open; this one is counted until destroyed.
  EventStream(std::unique_ptr<BoardSubscription> feed, std::shared_ptr<std::atomic<int>> open,
              std::function<Clock::time_point()> now = &Clock::now);
  ~EventStream() override;

  // A comment at once (the client then knows it is subscribed), then each
  // happening, or a comment after a quiet while; the end once the host
  // stops; a drop when the client fell behind.
  Pull Next(std::string& out) override;
  void OnReady(std::function<void()> ready) override;

 private:
  const std::unique_ptr<BoardSubscription> feed_;
  const std::shared_ptr<std::atomic<int>> open_;
  const std::function<Clock::time_point()> now_;
  bool started_ = false;
  Clock::time_point last_write_{};
};

}  // namespace smd::web
