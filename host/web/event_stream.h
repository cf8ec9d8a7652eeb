// The board's happenings as Server-Sent Events: "event: KIND" and
// "data: JSON" per happening, and a comment line while nothing happens,
// so that proxies and clients know the stream is alive.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "host/site_board.h"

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

class EventStream {
 public:
  // Writes what comes next: a comment at once (the client then knows it
  // is subscribed), then each happening, or a comment after a quiet
  // while. False ends the connection (a client gone or fallen behind);
  // the stream is finished when the host stops.
  bool Next(BoardSubscription& feed, httplib::DataSink& sink);

 private:
  bool started_ = false;
};

}  // namespace smd::web
