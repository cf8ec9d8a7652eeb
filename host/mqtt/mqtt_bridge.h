// smdhost's MQTT side: the site's status, each unit's state and alarms,
// and Home Assistant's discovery configs published to a broker, and
// commands taken from it when the site file allows them (docs/mqtt.md).
//
// Three threads of its own, none of them a bus worker's: the connection's
// (libmosquitto), one that follows the site board's feed and publishes,
// and one that runs commands, each queued to its unit's worker and waited
// for. Whenever the broker (re)connects, the whole truth is published
// again, retained: whoever subscribes later sees the site as it is now.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_ids.h"
#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "mqtt_connection.h"
#include "mqtt_documents.h"
#include "mqtt_settings.h"

namespace smd::mqtt {

class Bridge {
 public:
  using Notice = std::function<void(const std::string&)>;

  // Happenings the feed holds for the publishing thread at most; one that
  // falls further behind subscribes again and tells the truth anew.
  static constexpr std::size_t kFeedQueue = 4096;
  // Commands waiting to run at most; more are refused on the console.
  static constexpr std::size_t kMaxWaitingCommands = 32;

  // Made before the run opens the site: it asks the board for every unit's
  // values once per state period. `password` is the password file's.
  Bridge(SiteBoard& board, SiteActions& actions, const MqttSettings& settings, std::string password,
         Notice notice);
  ~Bridge();  // Stop()
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The units the client before this one told the broker of (a reload
  // replaced it), told before Start(): at every connection what of them
  // this one does not publish (a unit taken off the site, alarm points
  // its new configuration lacks) is cleared, so that Home Assistant and
  // late subscribers forget it.
  void TakeOver(std::vector<UnitPlace> told);
  // Once the run has put its units on the board, before its workers start.
  bool Start(std::string& error);
  // The site's status "offline", a clean disconnect, every thread ended.
  void Stop();

 private:
  struct Unit {
    std::uint32_t data_id = 0;
    const UnitType* type = nullptr;
    DiscoveredUnit discovered;
    std::vector<AlarmPointName> alarms;  // announced, the host's own first
    std::set<std::string> known;         // their ids
    bool alarms_told = false;            // every alarm's state published since connecting
    CommandIds command_ids;              // the commander's alone
    CommandIds acknowledgement_ids;      // the same
  };
  struct CommandRequest {
    std::size_t unit = 0;
    bool acknowledgement = false;  // on the unit's ack topic, not its command topic
    std::string payload;           // empty when larger than a command body may be
    std::size_t size = 0;
  };

  Unit MakeUnit(const UnitPlace& place) const;
  void ClearRetained(const Unit& unit);
  void ClearDropped(const Unit& before);
  void Follow();
  void Handle(const BoardEvent& event);
  void TellTruth();
  void PublishState(std::size_t unit);
  void TellAlarms(std::size_t unit, const UnitView& view);
  void Announce(Unit& unit, AlarmPointName alarm);
  bool Send(const std::string& topic, const std::string& payload, int qos, bool retain);

  void Received(const Incoming& message);
  void RefuseRetained(const std::string& topic);
  void RunCommands();
  void AnswerCommandRequest(const CommandRequest& request);
  void AnswerAcknowledgement(const CommandRequest& request);
  // The command a request holds, and its "id" (null when none); nullopt
  // with `error` when it holds none.
  std::optional<HostCommand> ReadCommand(const CommandRequest& request, Json::Value& id,
                                         std::string& error) const;
  // The result document of a command handed to its unit.
  Json::Value Outcome(std::size_t unit, const HostCommand& command);
  // The error document of a command its unit's guard does not let through
  // (outside the limits, or unconfirmed); none when it may be sent.
  std::optional<Json::Value> Refusal(std::size_t unit, const HostCommand& command);

  SiteBoard& board_;
  SiteActions& actions_;
  const MqttSettings settings_;
  const Notice notice_;
  const std::string status_topic_;
  std::vector<Unit> units_;             // in board order
  std::vector<UnitPlace> told_places_;  // fixed before Start(): told_before_ points into it
  std::vector<Unit> told_before_;
  std::map<std::string, std::size_t> command_topics_;
  std::map<std::string, std::size_t> acknowledgement_topics_;
  std::set<std::string> retained_said_;   // the connection's thread's
  ConnectionOptions connection_options_;  // until Start()
  std::unique_ptr<Connection> connection_;
  std::shared_ptr<BoardSubscription> feed_;  // the follower's

  std::atomic<bool> truth_wanted_{false};
  std::atomic<bool> stopping_{false};
  std::thread follower_;

  std::mutex commands_mutex_;
  std::condition_variable commands_waiting_;
  std::deque<CommandRequest> commands_;
  bool commands_stopping_ = false;
  std::thread commander_;
};

}  // namespace smd::mqtt
