// The events of a host's /api/events as a client reads them, for the
// suites that watch the stream.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_test_support.h"

namespace http_test {

// The events of /api/events as they come, read on a thread of their own.
class EventReader {
 public:
  struct Event {
    std::string kind;
    Json::Value data;
  };

  explicit EventReader(httplib::Client client) : client_(std::move(client)) {
    thread_ = std::thread([this] {
      const httplib::Result result =
          client_.Get("/api/events", [this](const char* data, std::size_t length) {
            std::lock_guard<std::mutex> lock(mutex_);
            buffer_.append(data, length);
            Split();
            arrived_.notify_all();
            return !leaving_;
          });
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      content_type_ = result ? result->get_header_value("Content-Type") : "";
      arrived_.notify_all();
    });
  }
  ~EventReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      leaving_ = true;
    }
    thread_.join();
  }

  // The first event of `kind` not yet taken whose data `matches`, waited for.
  std::optional<Event> Next(const std::string& kind,
                            const std::function<bool(const Json::Value&)>& matches) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Event> found;
    arrived_.wait_for(lock, host_test::kPatience, [&] {
      for (; taken_ < events_.size() && !found; ++taken_) {
        if (events_[taken_].kind == kind && matches(events_[taken_].data)) found = events_[taken_];
      }
      return found.has_value() || ended_;
    });
    return found;
  }
  // Waits for the stream to end, as it does when the host stops.
  bool Ended() {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, host_test::kPatience, [this] { return ended_; });
  }
  std::string content_type() {
    std::lock_guard<std::mutex> lock(mutex_);
    return content_type_;
  }

 private:
  // Whole messages out of the buffer: "event: KIND\ndata: JSON\n\n";
  // comment lines (": keep-alive") carry nothing.
  void Split() {
    for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
      const std::string message = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 2);
      Event event;
      std::size_t start = 0;
      for (std::size_t eol; (eol = message.find('\n', start)) != std::string::npos;
           start = eol + 1) {
        const std::string line = message.substr(start, eol - start);
        if (line.rfind("event: ", 0) == 0) event.kind = line.substr(7);
        if (line.rfind("data: ", 0) == 0) event.data = host_test::ParseJson(line.substr(6));
      }
      if (!event.kind.empty()) events_.push_back(event);
    }
  }

  httplib::Client client_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string buffer_;
  std::vector<Event> events_;
  std::size_t taken_ = 0;
  bool leaving_ = false;
  bool ended_ = false;
  std::string content_type_;
  std::thread thread_;
};

}  // namespace http_test
