/*
 * Keeps the latest view of each unit behind that unit's own mutex and hands changes to subscribers
 * through bounded queues. A method that reports a change updates the slot under its lock, copies
 * what the event needs, releases the lock and only then calls Publish, which offers the event to
 * each subscription in the feed. Take empties a queue on the subscriber's side. Atomic counters
 * and read times tell, without a lock, whether anybody is listening.
 */
#include "host/board/site_board.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace smd {

namespace {

double Milliseconds(WorkerClock::Duration took) {
  return std::chrono::duration<double, std::milli>(took).count();
}

}  // namespace

const char* UnitStateName(UnitState state) {
  switch (state) {
    case UnitState::kOk:
      return "ok";
    case UnitState::kLost:
      return "lost";
    case UnitState::kWaiting:
      break;
  }
  return "waiting";
}

BoardSubscription::BoardSubscription(SiteBoard& board, std::size_t capacity, bool wants_values)
    : board_(board), capacity_(capacity), wants_values_(wants_values) {}

// Leave takes feed_mutex_, which Publish holds while it offers, so no Offer from the feed is still
// running on this object once Leave returns. The board must outlive its subscriptions.
BoardSubscription::~BoardSubscription() { board_.Leave(this); }

BoardSubscription::Next BoardSubscription::Take(std::chrono::steady_clock::time_point deadline,
                                                BoardEvent& event) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_until(lock, deadline, [this] { return dropped_ || closed_ || !queue_.empty(); });
  // The order matters: a dropped subscriber hears of that first, while a closed one still gets the
  // events queued before the close, then kClosed. With nothing by the deadline the answer is
  // kQuiet.
  if (dropped_) return Next::kDropped;
  if (!queue_.empty()) {
    event = std::move(queue_.front());
    queue_.pop_front();
    return Next::kEvent;
  }
  return closed_ ? Next::kClosed : Next::kQuiet;
}

void BoardSubscription::OnOffer(std::function<void()> ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = std::move(ready);
}

void BoardSubscription::Offer(const BoardEvent& event) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_ || closed_) return;
    wake = static_cast<bool>(ready_);
    // With a capacity of 3, the fourth untaken event empties the queue and marks the subscriber
    // dropped; later offers return at once above, and Take keeps saying kDropped.
    if (queue_.size() >= capacity_) {
      // What it has not taken is stale by now; it goes rather than the
      // worker waiting for it.
      queue_.clear();
      dropped_ = true;
    } else {
      queue_.push_back(event);
    }
  }
  arrived_.notify_one();
  // Set once and seen set under the lock: reading it here races with
  // nothing.
  if (wake) ready_();
}

void BoardSubscription::Close() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wake = static_cast<bool>(ready_);
  }
  arrived_.notify_one();
  if (wake) ready_();
}

SiteBoard::SiteBoard(std::string site_name) : site_name_(std::move(site_name)) {}

std::size_t SiteBoard::AddBus(std::string name, std::string link,
                              std::function<BusFigures()> figures) {
  buses_.push_back({std::move(name), std::move(link), {}, std::move(figures)});
  return buses_.size() - 1;
}

// The bus must be there already: at throws before anything is changed. The lists and the map are
// not locked, so buses and units are to be added before other threads use the board. A data_id
// given twice leads IndexOf to the later unit.
std::size_t SiteBoard::AddUnit(UnitPlace place) {
  const std::size_t index = units_.size();
  buses_.at(place.bus).units.push_back(place.data_id);
  by_data_id_[place.data_id] = index;
  // A slot sits behind a pointer because its mutex and atomics cannot be moved when the vector
  // grows.
  units_.push_back(std::make_unique<Slot>());
  units_.back()->view.place = std::move(place);
  return index;
}

void SiteBoard::Seed(std::size_t unit, const UnitView& from) {
  Slot& slot = *units_.at(unit);
  std::lock_guard<std::mutex> lock(slot.mutex);
  // The unit keeps its own place; the rest of the view is overwritten, and no event is published.
  UnitPlace place = std::move(slot.view.place);
  slot.view = from;
  slot.view.place = std::move(place);
}

// The caller holds the slot's mutex. False means the state was the same already: no event is due,
// and a lost unit keeps the reason first given.
bool SiteBoard::ChangeState(UnitView& view, UnitState state, const std::string& reason) {
  if (view.state == state) return false;
  view.state = state;
  view.reason = state == UnitState::kLost ? reason : std::string();
  return true;
}

void SiteBoard::RoundEnded(std::size_t unit, const RoundReport& report, const std::string& time,
                           std::int64_t epoch, bool periodic, std::optional<RunState> run_state) {
  Slot& slot = *units_[unit];
  bool changed = false;
  BoardEvent event;
  // Asked once, so that filling the event under the lock and publishing it afterwards agree even
  // when a subscriber comes or goes meanwhile.
  const bool heard = subscriber_count() > 0;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    UnitView& view = slot.view;
    view.totals.Add(report);
    // An incomplete round counts in the totals and nowhere else; the loss of a unit is reported
    // through CommunicationChanged.
    if (!report.completed) return;
    view.durations.Add(std::chrono::duration<double>(report.took).count());
    RoundMark& mark = view.last_round ? *view.last_round : view.last_round.emplace();
    mark.time = time;
    mark.epoch = epoch;
    mark.ms = Milliseconds(report.took);
    changed = ChangeState(view, UnitState::kOk);
    const bool run_changed = view.run_state != run_state;
    view.run_state = run_state;
    if (heard) {
      event.run_state = run_state;
      event.run_state_changed = run_changed;
      event.data_id = view.place.data_id;
      event.state = view.state;
      event.round = view.last_round;
      event.values = view.values;
      event.periodic = periodic;
    }
  }
  if (!heard) return;
  // The change to ok goes out before the round itself, so a subscriber knows the unit is back
  // before it sees the values.
  if (changed) {
    BoardEvent state;
    state.kind = BoardEvent::Kind::kState;
    state.data_id = event.data_id;
    state.state = event.state;
    Publish(state);
  }
  Publish(event);
}

void SiteBoard::CommunicationChanged(std::size_t unit, bool lost, const std::string& reason) {
  Slot& slot = *units_[unit];
  BoardEvent event;
  event.kind = BoardEvent::Kind::kState;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!ChangeState(slot.view, lost ? UnitState::kLost : UnitState::kOk, reason)) return;
    event.data_id = slot.view.place.data_id;
    event.state = slot.view.state;
    event.reason = slot.view.reason;
  }
  if (subscriber_count() > 0) Publish(event);
}

void SiteBoard::AlarmChanged(std::size_t unit, const std::string& id, const std::string& name,
                             bool active, const std::string& time) {
  Slot& slot = *units_[unit];
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    std::vector<ActiveAlarm>& alarms = slot.view.alarms;
    const auto same = [&id](const ActiveAlarm& alarm) { return alarm.id == id; };
    // Removing first keeps one entry per id. An alarm raised again moves to the end with its new
    // time and without its acknowledgement.
    alarms.erase(std::remove_if(alarms.begin(), alarms.end(), same), alarms.end());
    if (active) alarms.push_back({id, name, time, std::nullopt});
  }
  if (subscriber_count() == 0) return;
  BoardEvent event;
  event.kind = BoardEvent::Kind::kAlarm;
  event.data_id = units_[unit]->view.place.data_id;  // fixed since start
  event.alarm = {id, name, time, std::nullopt};
  event.active = active;
  event.type = UnitTypeOfPlugin(units_[unit]->view.place.plugin);
  Publish(event);
}

// No text leaves the held snapshot in place; the values are replaced either way.
void SiteBoard::SnapshotRead(std::size_t unit, std::optional<std::string> text,
                             TrendValues values) {
  Slot& slot = *units_[unit];
  std::lock_guard<std::mutex> lock(slot.mutex);
  // The old text is freed outside the lock, with `text`.
  if (text) std::swap(slot.view.snapshot, text);
  slot.view.values = std::move(values);
}

void SiteBoard::CommandRan(std::size_t unit, const CommandOutcome& outcome) {
  if (subscriber_count() == 0) return;
  BoardEvent event;
  event.kind = BoardEvent::Kind::kCommand;
  event.data_id = units_[unit]->view.place.data_id;
  event.command = outcome;
  event.type = UnitTypeOfPlugin(units_[unit]->view.place.plugin);
  Publish(event);
}

// The first acknowledgement stands: a later one gets kKept, with alarm showing the one already
// there, and sends no event. On kNotActive alarm is left untouched.
SiteBoard::Acknowledging SiteBoard::Acknowledge(std::size_t unit, const std::string& point,
                                                const AlarmAcknowledgement& acknowledgement,
                                                ActiveAlarm& alarm) {
  Slot& slot = *units_.at(unit);
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    std::vector<ActiveAlarm>& alarms = slot.view.alarms;
    const auto found =
        std::find_if(alarms.begin(), alarms.end(),
                     [&point](const ActiveAlarm& active) { return active.id == point; });
    if (found == alarms.end()) return Acknowledging::kNotActive;
    if (found->acknowledged) {
      alarm = *found;
      return Acknowledging::kKept;
    }
    found->acknowledged = acknowledgement;
    alarm = *found;
  }
  if (subscriber_count() > 0) {
    BoardEvent event;
    event.kind = BoardEvent::Kind::kAcknowledged;
    event.data_id = units_[unit]->view.place.data_id;  // fixed since start
    event.alarm = alarm;
    event.active = true;
    event.type = UnitTypeOfPlugin(units_[unit]->view.place.plugin);
    Publish(event);
  }
  return Acknowledging::kDone;
}

// True while a subscriber wants values, or for kReadKeepsWatched after the last marked read; zero
// stands for never read. Relaxed order will do, as these atomics guard no other data.
bool SiteBoard::Watched(std::size_t unit, Clock::time_point now) const {
  if (value_subscribers_.load(std::memory_order_relaxed) > 0) return true;
  const Clock::rep read = units_[unit]->last_read.load(std::memory_order_relaxed);
  return read != 0 && now - Clock::time_point(Clock::duration(read)) < kReadKeepsWatched;
}

bool SiteBoard::TextWatched(std::size_t unit, Clock::time_point now) const {
  const Clock::rep read = units_[unit]->last_text_read.load(std::memory_order_relaxed);
  return read != 0 && now - Clock::time_point(Clock::duration(read)) < kReadKeepsWatched;
}

void SiteBoard::WantValuesEvery(Clock::duration period) {
  const Clock::rep asked = std::max<Clock::rep>(1, period.count());
  Clock::rep held = standing_period_.load();
  // The shortest period wins: asks of 1000, 500 and 2000 ticks leave 500. A failed exchange
  // reloads held, so a shorter period stored by another thread meanwhile ends the loop. Zero means
  // nobody has asked, hence the minimum of 1 above.
  while ((held == 0 || asked < held) && !standing_period_.compare_exchange_weak(held, asked)) {
  }
}

std::optional<SiteBoard::Clock::duration> SiteBoard::standing_period() const {
  const Clock::rep period = standing_period_.load(std::memory_order_relaxed);
  if (period == 0) return std::nullopt;
  return Clock::duration(period);
}

// Reading the text counts as a read of the unit too, so it keeps Watched true as well as
// TextWatched.
void SiteBoard::MarkRead(std::size_t unit, Clock::time_point now, bool text) {
  const Clock::rep at = now.time_since_epoch().count();
  units_[unit]->last_read.store(at, std::memory_order_relaxed);
  if (text) units_[unit]->last_text_read.store(at, std::memory_order_relaxed);
}

std::optional<std::size_t> SiteBoard::IndexOf(std::uint32_t data_id) const {
  const auto found = by_data_id_.find(data_id);
  if (found == by_data_id_.end()) return std::nullopt;
  return found->second;
}

void SiteBoard::RecordServed(std::size_t unit, const PublishedRecord& record,
                             const std::optional<RunState>& run_state) {
  // A record that is too large is ignored whole, and the one before it stays served.
  if (record.bytes.size() > kMaxServedRecord) return;
  Slot& slot = *units_.at(unit);
  std::lock_guard<std::mutex> lock(slot.mutex);
  ServedRecord& served = slot.view.served_record;
  served.type = record.type;
  served.size = record.bytes.size();
  // Bytes past served.size may be left from a longer record before, so a reader must go by size.
  std::memcpy(served.bytes.data(), record.bytes.data(), served.size);
  served.run_state = run_state;
}

ServedUnit SiteBoard::Served(std::size_t unit) const {
  const Slot& slot = *units_.at(unit);
  std::lock_guard<std::mutex> lock(slot.mutex);
  ServedUnit served;
  served.state = slot.view.state;
  if (slot.view.last_round) served.last_round_epoch = slot.view.last_round->epoch;
  served.record = slot.view.served_record;
  return served;
}

UnitView SiteBoard::Unit(std::size_t unit, bool with_snapshot) const {
  const Slot& slot = *units_[unit];
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (with_snapshot) return slot.view;
  // Copied field by field to spare the copy of the snapshot text; served_record stays at its
  // default too. A field added to UnitView must be added here to reach these callers.
  UnitView view;
  view.place = slot.view.place;
  view.state = slot.view.state;
  view.reason = slot.view.reason;
  view.last_round = slot.view.last_round;
  view.run_state = slot.view.run_state;
  view.totals = slot.view.totals;
  view.durations = slot.view.durations;
  view.alarms = slot.view.alarms;
  view.values = slot.view.values;
  return view;
}

BusView SiteBoard::Bus(std::size_t bus) const {
  const BusSlot& slot = buses_.at(bus);
  return {slot.name, slot.link, slot.units, slot.figures ? slot.figures() : BusFigures{}};
}

std::unique_ptr<BoardSubscription> SiteBoard::Subscribe(std::size_t capacity, bool wants_values) {
  std::unique_ptr<BoardSubscription> subscription(
      new BoardSubscription(*this, capacity, wants_values));
  std::lock_guard<std::mutex> lock(feed_mutex_);
  // A subscription made after Close is closed at once but still joins the feed, so the counts that
  // Leave takes down match those put up here.
  if (closed_) {
    subscription->Close();
  }
  feed_.push_back(subscription.get());
  subscribers_.store(feed_.size(), std::memory_order_relaxed);
  if (wants_values) value_subscribers_.fetch_add(1, std::memory_order_relaxed);
  return subscription;
}

void SiteBoard::Leave(BoardSubscription* subscription) {
  std::lock_guard<std::mutex> lock(feed_mutex_);
  feed_.erase(std::remove(feed_.begin(), feed_.end(), subscription), feed_.end());
  subscribers_.store(feed_.size(), std::memory_order_relaxed);
  if (subscription->wants_values_) value_subscribers_.fetch_sub(1, std::memory_order_relaxed);
}

void SiteBoard::Close() {
  std::lock_guard<std::mutex> lock(feed_mutex_);
  closed_ = true;
  for (BoardSubscription* subscription : feed_) subscription->Close();
}

// Holding feed_mutex_ throughout gives the subscribers the events in the same order. A callback
// set with OnOffer runs inside this lock, so it must not subscribe, close the board or destroy a
// subscription: each of these locks feed_mutex_ again.
void SiteBoard::Publish(const BoardEvent& event) {
  std::lock_guard<std::mutex> lock(feed_mutex_);
  for (BoardSubscription* subscription : feed_) subscription->Offer(event);
}

}  // namespace smd
