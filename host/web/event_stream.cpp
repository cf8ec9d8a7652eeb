#include "event_stream.h"

#include "api_json.h"

namespace smd::web {

std::string EventMessage(const BoardEvent& event) {
  // The compact JSON text holds no line break: one data line.
  return std::string("event: ") + EventKind(event) + "\ndata: " + JsonText(EventDocument(event)) +
         "\n\n";
}

bool EventStream::Next(BoardSubscription& feed, httplib::DataSink& sink) {
  if (!started_) {
    started_ = true;
    return sink.write(kKeepAliveComment, sizeof kKeepAliveComment - 1);
  }
  BoardEvent event;
  switch (feed.Take(std::chrono::steady_clock::now() + kKeepAliveEvery, event)) {
    case BoardSubscription::Next::kEvent: {
      const std::string message = EventMessage(event);
      return sink.write(message.data(), message.size());
    }
    case BoardSubscription::Next::kQuiet:
      return sink.write(kKeepAliveComment, sizeof kKeepAliveComment - 1);
    case BoardSubscription::Next::kDropped:
      return false;
    case BoardSubscription::Next::kClosed:
      break;
  }
  sink.done();
  return true;
}

}  // namespace smd::web
