#include "mqtt_bridge.h"

#include <chrono>
#include <optional>
#include <utility>

#include "command_payload.h"
#include "host/board/alarm_acknowledging.h"
#include "host/board/guard_check.h"
#include "host/bus/lost_after.h"  // kCommunicationLostId
#include "host/device_calls/command_json.h"
#include "host/system/local_time.h"
#include "host/unit_types/unit_type.h"
#include "mqtt_topics.h"

namespace smd::mqtt {

namespace {

using namespace std::chrono_literals;

// How often the publishing thread looks for a broker that came back, when
// the site is quiet.
constexpr auto kLookEvery = 200ms;
// A command is answered once its echo is processed, as over HTTP.
constexpr std::chrono::milliseconds kCommandLimit = 10s;
// Retained state, alarms, status and discovery at least once: a lost
// transition would leave a subscriber wrong until the next one. The
// periodic state may be lost: the next one replaces it.
constexpr int kOnce = 1;
constexpr int kAtMostOnce = 0;

std::chrono::steady_clock::duration Period(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

Json::Value ErrorDocument(std::uint32_t data_id, const std::string& error) {
  Json::Value document(Json::objectValue);
  document["dataId"] = data_id;
  document["error"] = error;
  return document;
}

}  // namespace

Bridge::Bridge(SiteBoard& board, SiteActions& actions, const MqttSettings& settings,
               std::string password, Notice notice)
    : board_(board),
      actions_(actions),
      settings_(settings),
      notice_(std::move(notice)),
      status_topic_(StatusTopic(settings.base_topic)) {
  board_.WantValuesEvery(Period(settings_.state_period));
  ConnectionOptions options;
  options.host = settings_.host;
  options.port = settings_.port;
  options.client_id = settings_.client_id;
  options.username = settings_.username;
  options.password = std::move(password);
  options.ca_file = settings_.ca_file;
  options.will_topic = status_topic_;
  options.will_payload = kOffline;
  options.max_payload = kMaxCommandBody;
  connection_options_ = std::move(options);
}

Bridge::~Bridge() { Stop(); }

void Bridge::TakeOver(std::vector<UnitPlace> told) {
  told_places_ = std::move(told);
  for (const UnitPlace& place : told_places_) told_before_.push_back(MakeUnit(place));
}

Bridge::Unit Bridge::MakeUnit(const UnitPlace& place) const {
  Unit unit;
  unit.data_id = place.data_id;
  unit.type = UnitTypeOfPlugin(place.plugin);
  unit.discovered.base = settings_.base_topic;
  unit.discovered.node = DiscoveryId(settings_.client_id) + "_" + std::to_string(place.data_id);
  unit.discovered.site_name = board_.site_name();
  unit.discovered.place = &place;
  unit.discovered.type = unit.type;
  unit.discovered.commands = settings_.commands;
  unit.alarms.push_back({kCommunicationLostId, "Communication lost"});
  if (unit.type != nullptr) {
    for (AlarmPointName& alarm : unit.type->alarm_points(place.config)) {
      unit.alarms.push_back(std::move(alarm));
    }
  }
  for (const AlarmPointName& alarm : unit.alarms) unit.known.insert(alarm.id);
  return unit;
}

bool Bridge::Start(std::string& error) {
  ConnectionOptions options = connection_options_;
  for (std::size_t index = 0; index < board_.unit_count(); ++index) {
    const UnitPlace& place = board_.place(index);
    if (settings_.commands) {
      const std::string topic = CommandTopic(settings_.base_topic, place.data_id);
      command_topics_[topic] = index;
      options.subscriptions.push_back(topic);
      const std::string acknowledgements =
          AcknowledgementTopic(settings_.base_topic, place.data_id);
      acknowledgement_topics_[acknowledgements] = index;
      options.subscriptions.push_back(acknowledgements);
    }
    units_.push_back(MakeUnit(place));
  }
  connection_ = std::make_unique<Connection>(
      std::move(options), [this] { truth_wanted_.store(true); },
      [this](const Incoming& message) { Received(message); }, notice_);
  // Subscribed before anything can happen: the workers start after this.
  std::shared_ptr<BoardSubscription> feed = board_.Subscribe(kFeedQueue, false);
  if (!connection_->Start(error)) return false;
  follower_ = std::thread([this, feed]() mutable {
    feed_ = std::move(feed);
    Follow();
  });
  if (settings_.commands) commander_ = std::thread([this] { RunCommands(); });
  return true;
}

void Bridge::Stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(commands_mutex_);
    commands_stopping_ = true;
  }
  commands_waiting_.notify_all();
  if (follower_.joinable()) follower_.join();
  if (commander_.joinable()) commander_.join();
  if (connection_) connection_->Stop({status_topic_, kOffline, kOnce, true});
}

bool Bridge::Send(const std::string& topic, const std::string& payload, int qos, bool retain) {
  return connection_->Publish({topic, payload, qos, retain});
}

void Bridge::Follow() {
  for (;;) {
    if (stopping_.load()) return;
    if (truth_wanted_.exchange(false)) TellTruth();
    BoardEvent event;
    switch (feed_->Take(std::chrono::steady_clock::now() + kLookEvery, event)) {
      case BoardSubscription::Next::kEvent:
        Handle(event);
        break;
      case BoardSubscription::Next::kQuiet:
        break;
      case BoardSubscription::Next::kDropped:
        // Fell behind: what was missed is told by the truth, read anew.
        feed_ = board_.Subscribe(kFeedQueue, false);
        truth_wanted_.store(true);
        break;
      case BoardSubscription::Next::kClosed:
        return;
    }
  }
}

void Bridge::Handle(const BoardEvent& event) {
  const std::optional<std::size_t> index = board_.IndexOf(event.data_id);
  if (!index || !connection_->connected()) return;
  Unit& unit = units_[*index];
  switch (event.kind) {
    case BoardEvent::Kind::kRound:
      // A unit switched on or off is told at once, not at the next period.
      if (event.periodic || event.run_state_changed) PublishState(*index);
      break;
    case BoardEvent::Kind::kState:
      PublishState(*index);
      break;
    case BoardEvent::Kind::kAlarm:
      if (unit.known.count(event.alarm.id) == 0) Announce(unit, {event.alarm.id, event.alarm.name});
      Send(AlarmTopic(settings_.base_topic, unit.data_id, event.alarm.id),
           event.active ? kAlarmOn : kAlarmOff, kOnce, true);
      PublishState(*index);
      break;
    case BoardEvent::Kind::kAcknowledged:
      PublishState(*index);
      break;
    case BoardEvent::Kind::kCommand:
      break;
  }
}

void Bridge::Announce(Unit& unit, AlarmPointName alarm) {
  // An alarm the configuration names by an id of its own may still carry
  // a name the unit's type knows.
  if (unit.type != nullptr) {
    if (const std::optional<AlarmWords> words = unit.type->AlarmWordsOf(alarm.name)) {
      alarm.label = words->label;
      alarm.group = words->group;
    }
  }
  unit.alarms.push_back(alarm);
  unit.known.insert(alarm.id);
  const Retained config = AlarmDiscovery(unit.discovered, alarm);
  Send(config.topic, config.payload, kOnce, true);
}

void Bridge::PublishState(std::size_t index) {
  Unit& unit = units_[index];
  const UnitView view = board_.Unit(index, false);
  Send(StateTopic(settings_.base_topic, unit.data_id), StateDocument(view, unit.type), kAtMostOnce,
       true);
  // Alarm states are known once the unit has answered: before that, OFF
  // would be a guess.
  if (!unit.alarms_told && view.state != UnitState::kWaiting) TellAlarms(index, view);
}

void Bridge::TellAlarms(std::size_t index, const UnitView& view) {
  Unit& unit = units_[index];
  for (const ActiveAlarm& active : view.alarms) {
    if (unit.known.count(active.id) == 0) Announce(unit, {active.id, active.name});
  }
  for (const AlarmPointName& alarm : unit.alarms) {
    bool on = false;
    for (const ActiveAlarm& active : view.alarms) on = on || active.id == alarm.id;
    Send(AlarmTopic(settings_.base_topic, unit.data_id, alarm.id), on ? kAlarmOn : kAlarmOff, kOnce,
         true);
  }
  unit.alarms_told = true;
}

// An empty retained message deletes the one kept: for a discovery topic,
// Home Assistant removes the entity.
void Bridge::ClearRetained(const Unit& unit) {
  for (const Retained& config : UnitDiscovery(unit.discovered)) Send(config.topic, "", kOnce, true);
  for (const AlarmPointName& alarm : unit.alarms) {
    Send(AlarmDiscovery(unit.discovered, alarm).topic, "", kOnce, true);
    Send(AlarmTopic(settings_.base_topic, unit.data_id, alarm.id), "", kOnce, true);
  }
  Send(StateTopic(settings_.base_topic, unit.data_id), "", kOnce, true);
}

// What an earlier client told the broker of a unit this one no longer
// publishes: the whole unit when it left the site, else the alarm points it
// no longer has (its configuration changed their identifiers).
void Bridge::ClearDropped(const Unit& before) {
  const auto now = std::find_if(units_.begin(), units_.end(),
                                [&](const Unit& unit) { return unit.data_id == before.data_id; });
  if (now == units_.end()) {
    ClearRetained(before);
    return;
  }
  for (const AlarmPointName& alarm : before.alarms) {
    if (now->known.count(alarm.id) != 0) continue;
    Send(AlarmDiscovery(before.discovered, alarm).topic, "", kOnce, true);
    Send(AlarmTopic(settings_.base_topic, before.data_id, alarm.id), "", kOnce, true);
  }
}

void Bridge::TellTruth() {
  if (!Send(status_topic_, kOnline, kOnce, true)) return;
  for (const Unit& unit : told_before_) ClearDropped(unit);
  for (Unit& unit : units_) {
    for (const Retained& config : UnitDiscovery(unit.discovered)) {
      Send(config.topic, config.payload, kOnce, true);
    }
    for (const AlarmPointName& alarm : unit.alarms) {
      if (alarm.id == kCommunicationLostId) continue;  // among the unit's configs
      const Retained config = AlarmDiscovery(unit.discovered, alarm);
      Send(config.topic, config.payload, kOnce, true);
    }
    unit.alarms_told = false;
  }
  for (std::size_t index = 0; index < units_.size(); ++index) PublishState(index);
}

// On the connection's thread: queued, never run here.
void Bridge::Received(const Incoming& message) {
  auto found = command_topics_.find(message.topic);
  const bool acknowledgement = found == command_topics_.end();
  if (acknowledgement) found = acknowledgement_topics_.find(message.topic);
  if (found == acknowledgement_topics_.end()) return;
  if (message.retained) {
    RefuseRetained(message.topic);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(commands_mutex_);
    if (commands_stopping_) return;
    if (commands_.size() < kMaxWaitingCommands) {
      commands_.push_back({found->second, acknowledgement, message.payload, message.size});
      commands_waiting_.notify_one();
      return;
    }
  }
  if (notice_) {
    notice_("mqtt: a command on " + message.topic +
            " dropped: " + std::to_string(kMaxWaitingCommands) + " commands wait already");
  }
}

// A retained command would run again at every connection, and a command
// someone left behind runs when no one asks for it: never run. Said once
// per topic, however often the broker hands it over.
void Bridge::RefuseRetained(const std::string& topic) {
  if (!retained_said_.insert(topic).second || !notice_) return;
  notice_("mqtt: a retained message on " + topic +
          " is not run: commands are taken only as they are sent (clear it by publishing an "
          "empty retained message there)");
}

void Bridge::RunCommands() {
  for (;;) {
    CommandRequest request;
    {
      std::unique_lock<std::mutex> lock(commands_mutex_);
      commands_waiting_.wait(lock, [this] { return commands_stopping_ || !commands_.empty(); });
      if (commands_stopping_) return;
      request = std::move(commands_.front());
      commands_.pop_front();
    }
    if (request.acknowledgement) {
      AnswerAcknowledgement(request);
    } else {
      AnswerCommandRequest(request);
    }
  }
}

std::optional<HostCommand> Bridge::ReadCommand(const CommandRequest& request, Json::Value& id,
                                               std::string& error) const {
  std::optional<HostCommand> command = ReadCommandPayload(
      request.payload, request.size, board_.place(request.unit).command_codes, id, error);
  // MQTT does not say who published: the trail names the path and the
  // broker it came through.
  if (command) {
    command->author = {"mqtt", "mqtt", settings_.host + ":" + std::to_string(settings_.port)};
  }
  return command;
}

Json::Value Bridge::Outcome(std::size_t index, const HostCommand& command) {
  const Unit& unit = units_[index];
  CommandOutcome outcome;
  const char* error = nullptr;
  switch (actions_.CommandUnit(index, command, kCommandLimit, outcome)) {
    case SiteActions::Reply::kDone:
      return CommandDocument(
          unit.data_id, outcome,
          unit.type ? unit.type->CommandMeaning(outcome.result, outcome.requests) : nullptr);
    case SiteActions::Reply::kNoSuchUnit:
      error = "no such unit";
      break;
    case SiteActions::Reply::kTimedOut:
      error = "no outcome within 10 s";
      break;
    case SiteActions::Reply::kStopping:
      error = "the host is stopping";
      break;
  }
  return ErrorDocument(unit.data_id, error);
}

std::optional<Json::Value> Bridge::Refusal(std::size_t index, const HostCommand& command) {
  const GuardVerdict verdict = CheckOnBoard(board_, actions_, index, command);
  if (verdict.kind == GuardVerdict::Kind::kAllowed) return std::nullopt;
  Json::Value document = ErrorDocument(units_[index].data_id, verdict.message);
  if (verdict.kind == GuardVerdict::Kind::kOutsideLimits) {
    document["limits"]["min"] = verdict.set_point->min;
    document["limits"]["max"] = verdict.set_point->max;
    document["limits"]["unit"] = verdict.set_point->symbol;
  }
  return document;
}

void Bridge::AnswerCommandRequest(const CommandRequest& request) {
  Unit& unit = units_[request.unit];
  Json::Value id;
  std::string error;
  std::optional<HostCommand> command = ReadCommand(request, id, error);
  if (command && !RoleCovers(settings_.command_role, Role::kOperator)) {
    command.reset();
    error = std::string("the site's MQTT command role (") + RoleName(settings_.command_role) +
            ") may not send commands";
  }
  const std::string key = id.isNull() ? std::string() : CompactText(id);
  const std::string* earlier = key.empty() ? nullptr : unit.command_ids.Find(key);
  std::string result;
  if (!command) {
    Json::Value document = ErrorDocument(unit.data_id, error);
    if (!id.isNull()) document[kCommandIdMember] = id;
    result = CompactText(document);
  } else if (earlier != nullptr) {
    result = *earlier;  // delivered again: run once, its result told again
  } else if (std::optional<Json::Value> refusal = Refusal(request.unit, *command)) {
    // Not remembered: the same id sent again with "confirm" is a new ask.
    if (!id.isNull()) (*refusal)[kCommandIdMember] = id;
    result = CompactText(*refusal);
  } else {
    Json::Value document = Outcome(request.unit, *command);
    if (!id.isNull()) document[kCommandIdMember] = id;
    result = CompactText(document);
    if (!key.empty()) unit.command_ids.Remember(key, result);
  }
  Send(ResultTopic(settings_.base_topic, unit.data_id), result, kOnce, false);
}

}  // namespace smd::mqtt

namespace smd::mqtt {

namespace {

// The ask a payload holds, and its "id" (null when none); false with
// `error` when it holds none.
bool ReadAcknowledgementPayload(const std::string& payload, std::size_t size,
                                AcknowledgementAsk& ask, Json::Value& id, std::string& error) {
  if (size > kMaxCommandBody) {
    error = "the payload is larger than " + std::to_string(kMaxCommandBody) + " bytes";
    return false;
  }
  Json::Value root;
  if (!ParseCommandJson(payload, root, error)) return false;
  if (root.isMember(kCommandIdMember)) {
    const Json::Value& given = root[kCommandIdMember];
    const bool whole = given.type() == Json::intValue || given.type() == Json::uintValue;
    if (!given.isString() && !whole) {
      error = "\"id\" is to be a string or a whole number";
      return false;
    }
    id = given;
  }
  return ReadAcknowledgementAsk(root, true, kCommandIdMember, ask, error);
}

}  // namespace

// MQTT tells the host nothing of who published: an acknowledgement over
// MQTT is the path's, "mqtt", and a payload may not claim a name.
void Bridge::AnswerAcknowledgement(const CommandRequest& request) {
  Unit& unit = units_[request.unit];
  AcknowledgementAsk ask;
  Json::Value id;
  std::string error;
  bool read = ReadAcknowledgementPayload(request.payload, request.size, ask, id, error);
  if (read && !RoleCovers(settings_.command_role, Role::kOperator)) {
    read = false;
    error = std::string("the site's MQTT command role (") + RoleName(settings_.command_role) +
            ") may not acknowledge alarms";
  }
  const std::string key = id.isNull() ? std::string() : CompactText(id);
  const std::string* earlier = key.empty() ? nullptr : unit.acknowledgement_ids.Find(key);
  std::string result;
  if (earlier != nullptr && read) {
    result = *earlier;  // delivered again: its result told again
  } else {
    Json::Value document = ErrorDocument(unit.data_id, error);
    if (read) {
      const WallTime now = WallNow();
      const AcknowledgingOutcome outcome = AcknowledgeAlarm(
          board_, actions_, request.unit, ask.alarm, {"mqtt", ask.note, now.text, now.epoch},
          {"mqtt", "mqtt", settings_.host + ":" + std::to_string(settings_.port)});
      document = Json::Value(Json::objectValue);
      document["dataId"] = unit.data_id;
      document["alarm"] = ask.alarm;
      if (outcome.result == SiteBoard::Acknowledging::kNotActive) {
        document["error"] = NotActiveText(ask.alarm);
      } else {
        document["acknowledged"] = AcknowledgementDocument(*outcome.alarm.acknowledged);
        document["already"] = outcome.result == SiteBoard::Acknowledging::kKept;
      }
    }
    if (!id.isNull()) document[kCommandIdMember] = id;
    result = CompactText(document);
    if (read && !key.empty()) unit.acknowledgement_ids.Remember(key, result);
  }
  Send(AcknowledgementResultTopic(settings_.base_topic, unit.data_id), result, kOnce, false);
}

}  // namespace smd::mqtt
