// smdhost's notifications (docs/notifications.md): follows the site
// board's alarms and communication, lets the rules decide what is due,
// puts each message in the queue on disk and sends it on a thread of its
// own. A channel that is down never holds up polling or the other
// channels: its messages wait, retried with back-off, and the console says
// once when it starts failing and once when it works again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/board/site_board.h"
#include "host/notify/curl_channel.h"
#include "host/notify/message_queue.h"
#include "host/notify/notify_rules.h"
#include "host/notify/notify_settings.h"

namespace smd {

// A channel's counts since the host started, for /metrics.
struct ChannelFigures {
  std::string channel;
  std::uint64_t queued = 0;  // waiting now
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;  // attempts that failed
};

class Notifier {
 public:
  using Notice = std::function<void(const std::string&)>;
  using Clock = std::chrono::steady_clock;

  // `secrets`: each channel's, read from its files, by channel name.
  Notifier(SiteBoard& board, NotifySettings settings, std::map<std::string, ChannelSecrets> secrets,
           Notice notice);
  ~Notifier();  // Stop()
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Once the run has put its units on the board, before its workers
  // start; false with `error` when the queue folder cannot be used.
  bool Start(std::string& error);
  void Stop();

  std::vector<ChannelFigures> Figures() const;

 private:
  struct Channel {
    const NotifyChannel* settings = nullptr;
    ChannelSecrets secrets;
    Clock::time_point retry_at{};
    Clock::duration backoff{};
    bool failing = false;
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> failed{0};
  };

  void Follow();
  void Handle(const BoardEvent& event);
  void LookAtAcknowledgements();
  // The units' alarms as the board shows them raised; with `clear_absent`
  // (happenings were missed) those it no longer shows cleared.
  void Resync(bool clear_absent);
  // The unit's active alarms raised in the rules; their ids.
  std::set<std::string> RaiseShown(std::size_t index, const UnitView& view);
  void QueueDue();
  AlarmFacts FactsOf(std::size_t unit, const std::string& point, const std::string& own,
                     const std::string& since, const UnitType* type) const;
  AlarmFacts LostFacts(std::size_t unit) const;

  void Send();
  // One pass over the queue; the time the next attempt is due.
  Clock::time_point SendPass();
  void Failed(Channel& channel, const std::string& error);

  SiteBoard& board_;
  const NotifySettings settings_;
  const Notice notice_;
  MessageQueue queue_;
  NotifyRules rules_;  // the follower's alone
  std::map<std::string, std::unique_ptr<Channel>> channels_;
  std::set<std::uint32_t> read_since_start_;  // the follower's alone
  bool state_changed_ = false;                // the follower's alone

  std::shared_ptr<BoardSubscription> feed_;
  std::thread follower_;
  std::thread sender_;
  std::atomic<bool> stopping_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

}  // namespace smd
