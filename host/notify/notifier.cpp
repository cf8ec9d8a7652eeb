/*
 * Runs two threads that meet at the queue folder. The follower takes happenings from the board's
 * feed, turns them into AlarmFacts for the rules, and writes the messages that fall due, then the
 * rules' state, to disk. It then wakes the sender, which reads the folder again on each pass,
 * sends what it can and removes what was taken or refused. The threads share the woken_ flag under
 * wake_mutex_, the atomic stopping_ and the atomic counts; the rules and the feed stay with the
 * follower, the back-off fields with the sender.
 */
#include "host/notify/notifier.h"

#include <algorithm>
#include <utility>

#include "host/bus/lost_after.h"  // kCommunicationLostId
#include "host/system/local_time.h"
#include "host/unit_types/unit_type.h"

namespace smd {

namespace {

using namespace std::chrono_literals;

// Happenings the feed holds at most; one that falls further behind reads
// the board anew.
constexpr std::size_t kFeedQueue = 4096;
// The rules are asked what is due, and the board for acknowledgements,
// this often.
constexpr auto kLookEvery = 1s;
// A failing channel is tried again after 1 s, then twice as long each
// time, at most every five minutes.
constexpr auto kFirstBackoff = 1s;
// Cast to the clock's own duration because std::min in Failed needs both arguments of one type.
constexpr auto kLongestBackoff = std::chrono::duration_cast<Notifier::Clock::duration>(5min);

}  // namespace

// queue_ and rules_ are built from settings_, not from the moved-from parameter, so settings_ must
// stay declared before them.
Notifier::Notifier(SiteBoard& board, NotifySettings settings,
                   std::map<std::string, ChannelSecrets> secrets, Notice notice)
    : board_(board),
      settings_(std::move(settings)),
      notice_(std::move(notice)),
      queue_(settings_.queue_folder),
      rules_(settings_.rules) {
  for (const NotifyChannel& channel : settings_.channels) {
    auto slot = std::make_unique<Channel>();
    // Points into settings_, which is const and lives as long as the slots, so the pointer stays
    // valid.
    slot->settings = &channel;
    // A channel without an entry gets empty secrets. channels_ gains no slots after this loop,
    // which lets the threads and Figures walk it without a lock.
    slot->secrets = std::move(secrets[channel.name]);
    channels_[channel.name] = std::move(slot);
  }
}

// Both threads use this object's members, and destroying a std::thread that is still joinable ends
// the process.
Notifier::~Notifier() { Stop(); }

bool Notifier::Start(std::string& error) {
  if (!queue_.Open(error)) return false;
  StartCurl();
  // Restored before the follower thread exists: from then on rules_ is used by that thread without
  // a lock.
  rules_.Restore(queue_.LoadState());
  // Subscribed before anything can happen: the workers start after this.
  std::shared_ptr<BoardSubscription> feed = board_.Subscribe(kFeedQueue, false);
  follower_ = std::thread([this, feed]() mutable {
    feed_ = std::move(feed);
    Follow();
  });
  sender_ = std::thread([this] { Send(); });
  return true;
}

void Notifier::Stop() {
  // A second call, such as the destructor's after an explicit Stop, returns here.
  if (stopping_.exchange(true)) return;
  {
    // Setting the flag under the mutex closes the gap between the sender's test of woken_ and its
    // going to sleep, where a notify would be lost. The follower sees stopping_ when Take returns.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
  if (follower_.joinable()) follower_.join();
  if (sender_.joinable()) sender_.join();
}

// Each count is loaded on its own, so the figures need not belong to one instant while the sender
// is at work.
std::vector<ChannelFigures> Notifier::Figures() const {
  std::vector<ChannelFigures> figures;
  for (const auto& [name, channel] : channels_) {
    figures.push_back({name, channel->queued.load(), channel->sent.load(), channel->failed.load()});
  }
  return figures;
}

void Notifier::Follow() {
  // A board handed over by a reload already shows the units' alarms, some
  // raised while no notifier followed. Those absent are left to each
  // unit's next round: at a start the board shows nothing yet.
  Resync(false);
  Clock::time_point next_look = Clock::now();
  while (!stopping_.load()) {
    BoardEvent event;
    switch (feed_->Take(next_look, event)) {
      case BoardSubscription::Next::kEvent:
        Handle(event);
        break;
      case BoardSubscription::Next::kQuiet:
        break;
      case BoardSubscription::Next::kDropped:
        // Subscribed again before the board is read: nothing falls between.
        feed_ = board_.Subscribe(kFeedQueue, false);
        Resync(true);
        break;
      case BoardSubscription::Next::kClosed:
        // Messages already due go to disk before the thread ends; the next start finds them there.
        QueueDue();
        return;
    }
    // The clock is tested here as well as in Take, so a feed that keeps returning events cannot
    // put off the regular look. A change is handled at once: an alarm with no delay is queued
    // without waiting out the second.
    if (state_changed_ || Clock::now() >= next_look) {
      // Acknowledgements come first, so an alarm somebody has already taken on is not told or
      // escalated by the QueueDue that follows.
      LookAtAcknowledgements();
      QueueDue();
      next_look = Clock::now() + kLookEvery;
    }
  }
}

// Without a type, or when the type has no words for the alarm, label and group stay empty; a rule
// can then take the alarm by unit or point, or by taking all, but not by group.
AlarmFacts Notifier::FactsOf(std::size_t unit, const std::string& point, const std::string& own,
                             const std::string& since, const UnitType* type) const {
  const UnitPlace& place = board_.place(unit);
  AlarmFacts alarm;
  alarm.data_id = place.data_id;
  alarm.unit_name = place.name;
  alarm.bus = board_.bus_name(place.bus);
  alarm.point = point;
  alarm.own = own;
  alarm.since = since;
  if (type != nullptr) {
    if (const std::optional<AlarmWords> words = type->AlarmWordsOf(own)) {
      alarm.label = words->label;
      alarm.group = words->group;
    }
  }
  return alarm;
}

AlarmFacts Notifier::LostFacts(std::size_t unit) const {
  AlarmFacts alarm =
      FactsOf(unit, kCommunicationLostId, "Communication lost", WallNow().text, nullptr);
  alarm.label = "Communication lost";
  alarm.group = "communication";
  alarm.communication = true;
  return alarm;
}

// Updates the rules and sets state_changed_, leaving the queueing to Follow's loop. An event for a
// unit the board does not know is ignored.
void Notifier::Handle(const BoardEvent& event) {
  const std::optional<std::size_t> index = board_.IndexOf(event.data_id);
  if (!index) return;
  const std::int64_t now = WallNow().epoch;
  switch (event.kind) {
    case BoardEvent::Kind::kAlarm:
      if (event.active) {
        rules_.Raised(
            FactsOf(*index, event.alarm.id, event.alarm.name, event.alarm.since, event.type), now);
      } else {
        rules_.Cleared(event.data_id, event.alarm.id);
      }
      state_changed_ = true;
      break;
    case BoardEvent::Kind::kState:
      // States other than lost and ok neither raise nor clear the communication alarm.
      if (event.state == UnitState::kLost) {
        AlarmFacts alarm =
            FactsOf(*index, kCommunicationLostId, "Communication lost", WallNow().text, nullptr);
        alarm.label = "Communication lost";
        alarm.group = "communication";
        alarm.communication = true;
        rules_.Raised(alarm, now);
      } else if (event.state == UnitState::kOk) {
        rules_.Cleared(event.data_id, kCommunicationLostId);
      }
      state_changed_ = true;
      break;
    case BoardEvent::Kind::kRound:
      // The first round after a start shows which alarms told before it
      // are still active: the others cleared while the host was away.
      if (read_since_start_.insert(event.data_id).second) {
        const UnitView view = board_.Unit(*index, false);
        std::set<std::string> active;
        for (const ActiveAlarm& alarm : view.alarms) active.insert(alarm.id);
        // A lost unit has to count as active here, or UnitRead would clear a restored
        // communication alarm that still holds.
        if (view.state == UnitState::kLost) active.insert(kCommunicationLostId);
        rules_.UnitRead(event.data_id, active);
        state_changed_ = true;
      }
      break;
    case BoardEvent::Kind::kAcknowledged:
      // At once, rather than at the next look at the board's alarms.
      rules_.Acknowledged(event.data_id, event.alarm.id);
      state_changed_ = true;
      break;
    case BoardEvent::Kind::kCommand:
      break;
  }
}

// Raising an alarm the rules already track is harmless: they keep the first raising and its time,
// so this can run again after a dropped feed.
std::set<std::string> Notifier::RaiseShown(std::size_t index, const UnitView& view) {
  const std::int64_t now = WallNow().epoch;
  std::set<std::string> active;
  for (const ActiveAlarm& alarm : view.alarms) {
    active.insert(alarm.id);
    rules_.Raised(
        FactsOf(index, alarm.id, alarm.name, alarm.since, UnitTypeOfPlugin(view.place.plugin)),
        now);
  }
  if (view.state == UnitState::kLost) {
    active.insert(kCommunicationLostId);
    rules_.Raised(LostFacts(index), now);
  }
  state_changed_ = true;
  return active;
}

void Notifier::Resync(bool clear_absent) {
  for (std::size_t index = 0; index < board_.unit_count(); ++index) {
    const UnitView view = board_.Unit(index, false);
    const std::set<std::string> active = RaiseShown(index, view);
    if (clear_absent) rules_.Resync(view.place.data_id, active);
  }
}

// Finds acknowledgements that came without an event, for example those already on the board when
// Resync raised its alarms. Repeating one merely sets the same flag again.
void Notifier::LookAtAcknowledgements() {
  if (!rules_.tracking()) return;
  for (std::size_t index = 0; index < board_.unit_count(); ++index) {
    const UnitView view = board_.Unit(index, false);
    for (const ActiveAlarm& alarm : view.alarms) {
      if (alarm.acknowledged) rules_.Acknowledged(view.place.data_id, alarm.id);
    }
  }
}

void Notifier::QueueDue() {
  const WallTime now = WallNow();
  // Due marks what it returns as told, so the list must be queued here; a second call would not
  // return it again.
  const std::vector<NotifyMessage> due = rules_.Due(now.epoch, now.text);
  std::string error;
  for (const NotifyMessage& message : due) {
    if (!queue_.Add(message, error)) notice_("notify: " + error);
  }
  // The state follows the messages to disk: a crash between the two sends
  // them again, with the same keys, rather than never.
  if (!due.empty() || state_changed_) {
    if (!queue_.SaveState(rules_.State(), error)) notice_("notify: " + error);
  }
  state_changed_ = false;
  if (due.empty()) return;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void Notifier::Send() {
  while (!stopping_.load()) {
    const Clock::time_point next = SendPass();
    std::unique_lock<std::mutex> lock(wake_mutex_);
    // woken_ stays set when messages arrive during SendPass, so the wait returns at once instead
    // of sleeping over them.
    wake_.wait_until(lock, next, [this] { return woken_; });
    woken_ = false;
  }
}

// The result is at most a second ahead: a channel due again in 40 s is simply held in the passes
// between, while one due in 300 ms brings the next pass forward.
Notifier::Clock::time_point Notifier::SendPass() {
  Clock::time_point next = Clock::now() + kLookEvery;
  std::vector<std::string> unreadable;
  const std::vector<MessageQueue::Entry> pending = queue_.Pending(unreadable);
  for (const std::string& file : unreadable) {
    notice_("notify: " + queue_.folder() + "/" + file + " is no message; set aside as .bad");
  }
  std::map<std::string, std::uint64_t> waiting;
  for (const MessageQueue::Entry& entry : pending) ++waiting[entry.message.channel];
  std::set<std::string> held;  // a channel that failed this pass keeps its order
  for (const MessageQueue::Entry& entry : pending) {
    if (stopping_.load()) break;
    const std::string& name = entry.message.channel;
    auto found = channels_.find(name);
    if (found == channels_.end()) {
      notice_("notify: channel " + name +
              " is no longer in the site file; a message to it is dropped");
      queue_.Remove(entry.file);
      continue;
    }
    Channel& channel = *found->second;
    if (held.count(name) != 0) continue;
    if (Clock::now() < channel.retry_at) {
      held.insert(name);
      next = std::min(next, channel.retry_at);
      continue;
    }
    const SendResult result =
        SendMessage(*channel.settings, channel.secrets, board_.site_name(), entry.message);
    // A refusal also shows that the channel answers, so it ends the failing state and the back-off
    // as a success does; just the sent count differs.
    if (result.sent || result.refused) {
      if (result.refused)
        notice_("notify: channel " + name + ": " + result.error + "; message " + entry.message.key +
                " dropped");
      // Removed after the send, not before: a crash in between repeats the message with its old
      // key instead of losing it.
      queue_.Remove(entry.file);
      --waiting[name];
      if (result.sent) ++channel.sent;
      if (channel.failing) notice_("notify: channel " + name + " works again");
      channel.failing = false;
      channel.backoff = {};
      continue;
    }
    Failed(channel, result.error);
    // Later messages to this channel are skipped for the rest of the pass, so none overtakes the
    // one that failed.
    held.insert(name);
    next = std::min(next, channel.retry_at);
  }
  // A channel with nothing pending gets 0 here, because operator[] makes the missing entry.
  for (auto& [name, channel] : channels_) channel->queued.store(waiting[name]);
  return next;
}

void Notifier::Failed(Channel& channel, const std::string& error) {
  ++channel.failed;
  if (!channel.failing) {
    notice_("notify: channel " + channel.settings->name + ": " + error + "; failing; retrying");
  }
  channel.failing = true;
  // Failures in a row wait 1, 2, 4 and so on up to 256 s, then 300 s, as 512 is cut to the limit.
  // SendPass sets the back-off to zero again, which restarts the row.
  channel.backoff = channel.backoff == Clock::duration{}
                        ? std::chrono::duration_cast<Clock::duration>(kFirstBackoff)
                        : std::min(channel.backoff * 2, kLongestBackoff);
  channel.retry_at = Clock::now() + channel.backoff;
}

}  // namespace smd
