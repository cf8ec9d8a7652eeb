#include "event_stream.h"

#include <utility>

#include "api_json.h"

namespace smd::web {

std::string EventMessage(const BoardEvent& event) {
  // The compact JSON text holds no line break: one data line.
  return std::string("event: ") + EventKind(event) + "\ndata: " + JsonText(EventDocument(event)) +
         "\n\n";
}

EventStream::EventStream(std::unique_ptr<BoardSubscription> feed,
                         std::shared_ptr<std::atomic<int>> open,
                         std::function<Clock::time_point()> now)
    : feed_(std::move(feed)), open_(std::move(open)), now_(std::move(now)) {}

EventStream::~EventStream() { open_->fetch_sub(1); }

StreamSource::Pull EventStream::Next(std::string& out) {
  const Clock::time_point now = now_();
  if (!started_) {
    started_ = true;
    last_write_ = now;
    out += kKeepAliveComment;
    return Pull::kData;
  }
  BoardEvent event;
  // The deadline has passed: Take only looks.
  switch (feed_->Take(Clock::time_point{}, event)) {
    case BoardSubscription::Next::kEvent:
      last_write_ = now;
      out += EventMessage(event);
      return Pull::kData;
    case BoardSubscription::Next::kQuiet:
      if (now - last_write_ < kKeepAliveEvery) return Pull::kWait;
      last_write_ = now;
      out += kKeepAliveComment;
      return Pull::kData;
    case BoardSubscription::Next::kDropped:
      return Pull::kDrop;
    case BoardSubscription::Next::kClosed:
      break;
  }
  return Pull::kEnd;
}

void EventStream::OnReady(std::function<void()> ready) { feed_->OnOffer(std::move(ready)); }

}  // namespace smd::web
