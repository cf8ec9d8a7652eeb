// What the bus workers published about a site, for readers on other
// threads (the HTTP API, an MQTT client): per unit its state, last round,
// totals, active alarms, latest snapshot and trend values; per bus its link
// and counters; and a feed of happenings (rounds, alarm transitions,
// changes of state, commands) to subscribers.
//
// Writers are the bus workers: a publish is a short lock on the unit's own
// slot and a copy, and a happening goes to the feed only while someone
// subscribes. A subscriber's queue is bounded: one that falls behind loses
// the happenings it did not take and is told to go; the publisher never
// waits for it.
//
// Units and buses are added before the workers start and readers come;
// they never change after that. A reload of the site file that changes
// which units there are makes a new board for new readers, and the units
// that go on carry what they showed over to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/board/round_histogram.h"
#include "host/bus/round_report.h"
#include "host/device_calls/command_guard.h"
#include "host/device_calls/device_calls.h"
#include "host/device_calls/trend_values.h"
#include "host/unit_types/register_map.h"
#include "host/unit_types/run_state.h"
#include "host/unit_types/unit_type.h"
#include "modbus/link_settings.h"

namespace smd {

enum class UnitState { kWaiting, kOk, kLost };
// "waiting", "ok", "lost".
const char* UnitStateName(UnitState state);

// A person's word that they have seen an active alarm: it stops the
// alarm's escalation, and stays with it until it clears.
struct AlarmAcknowledgement {
  std::string by;    // the author's name (a token's name, an MQTT client)
  std::string note;  // what they said, may be empty
  std::string time;  // local time
  std::int64_t epoch = 0;
};

struct ActiveAlarm {
  std::string id;
  std::string name;
  std::string since;  // local time of its raising
  std::optional<AlarmAcknowledgement> acknowledged;
};

// The end of a completed round.
struct RoundMark {
  std::string time;  // local "YYYY-MM-DD HH:MM:SS"
  std::int64_t epoch = 0;
  double ms = 0;  // how long it took
};

// Where a unit sits and what it is, fixed at start.
struct UnitPlace {
  std::uint32_t data_id = 0;
  std::size_t bus = 0;  // index of its bus on the board
  int slave = 1;
  std::string plugin;               // file name
  std::vector<std::string> trends;  // numeric snapshot members watched
  std::vector<int> command_codes;   // what clients may send it
  // What the device was configured with: which alarm points it reports
  // depends on it.
  Json::Value config{Json::objectValue};
  std::string name{};      // what people call it; "" = none, shown by its data id
  std::string location{};  // where it stands; "" = not said
  CommandGuard guard{};    // what every client path checks before it sends a command
  int server_id = 0;       // its Modbus unit identifier on the host's server; 0 = none

  // Seconds between trend samples and between rounds: how far apart
  // samples may be before rounds were missing between them.
  double trend_period = 60;
  double interval = 0;
};

// A copy of one unit's slot as a reader sees it.
struct UnitView {
  UnitPlace place;
  UnitState state = UnitState::kWaiting;
  // Why communication is lost (the last failure, such as a link that will
  // not open); empty unless lost.
  std::string reason;
  std::optional<RoundMark> last_round;
  // As the record of its last completed round says; none before one, or
  // when no unit type reads its records.
  std::optional<RunState> run_state;
  WorkerTotals totals;
  RoundHistogram durations;             // completed rounds
  std::vector<ActiveAlarm> alarms;      // in the order raised
  std::optional<std::string> snapshot;  // the 801 text read last, when asked for
  TrendValues values;                   // read from that snapshot
  // The last completed round's record, while the host serves a Modbus
  // map (SiteBoard::ServeRegisters).
  ServedRecord served_record;
};

// What the Modbus server answers a read from: a small copy, and the map
// the server fills from it.
struct ServedUnit {
  UnitState state = UnitState::kWaiting;
  std::optional<std::int64_t> last_round_epoch;
  ServedRecord record;
  RegisterImage registers;
};

struct BusFigures {
  WorkerTotals rounds;
  LinkCounters counters;
};

struct BusView {
  std::string name;
  std::string link;                  // the line or connection
  std::vector<std::uint32_t> units;  // data ids, in site order
  BusFigures figures;
};

// One happening, as subscribers get it; the members its kind uses are set.
struct BoardEvent {
  // kAcknowledged: an active alarm was acknowledged; `alarm` carries it.
  enum class Kind { kRound, kAlarm, kState, kCommand, kAcknowledged };

  Kind kind = Kind::kRound;
  std::uint32_t data_id = 0;
  UnitState state = UnitState::kWaiting;  // round, state
  std::string reason;                     // state: why it is lost
  std::optional<RoundMark> round;         // round
  TrendValues values;                     // round
  std::optional<RunState> run_state;      // round
  bool run_state_changed = false;         // round: it differs from the round before's
  // round: the period standing readers want values at came round, and
  // `values` were read after this round for them.
  bool periodic = false;
  ActiveAlarm alarm;       // alarm: since is the transition's time; acknowledged
  bool active = false;     // alarm
  CommandOutcome command;  // command
  // alarm, command: the unit's type, whose words tell what they mean; null
  // when the host knows none.
  const UnitType* type = nullptr;
};

class SiteBoard;

// A subscriber's queue of happenings. Made by SiteBoard::Subscribe; leaves
// the feed when destroyed.
class BoardSubscription {
 public:
  enum class Next {
    kEvent,    // `event` holds the next happening
    kQuiet,    // nothing came before the deadline
    kDropped,  // it fell behind and lost happenings: it is to go
    kClosed,   // the host is stopping
  };

  ~BoardSubscription();
  BoardSubscription(const BoardSubscription&) = delete;
  BoardSubscription& operator=(const BoardSubscription&) = delete;

  Next Take(std::chrono::steady_clock::time_point deadline, BoardEvent& event);
  // At most once: `ready` is called, from the publishing thread and
  // outside this queue's lock, after each happening offered and at the
  // close, for a reader that does not wait in Take.
  void OnOffer(std::function<void()> ready);

 private:
  friend class SiteBoard;
  BoardSubscription(SiteBoard& board, std::size_t capacity, bool wants_values);
  // Under the board's feed lock.
  void Offer(const BoardEvent& event);
  void Close();

  SiteBoard& board_;
  const std::size_t capacity_;
  const bool wants_values_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<BoardEvent> queue_;
  bool dropped_ = false;
  bool closed_ = false;
  std::function<void()> ready_;  // set once, under mutex_
};

class SiteBoard {
 public:
  using Clock = std::chrono::steady_clock;
  // A unit read by a client stays watched this long after.
  static constexpr Clock::duration kReadKeepsWatched = std::chrono::seconds(30);

  explicit SiteBoard(std::string site_name);
  SiteBoard(const SiteBoard&) = delete;
  SiteBoard& operator=(const SiteBoard&) = delete;

  // Setting up, before any writer or reader. `figures` reads the bus's
  // totals and link counters live, from any thread.
  std::size_t AddBus(std::string name, std::string link, std::function<BusFigures()> figures);
  std::size_t AddUnit(UnitPlace place);
  // A unit that goes on from another board (the site file reloaded): all
  // it showed there but its place. Called by the unit's writer, so no round
  // of it is published between the two boards.
  void Seed(std::size_t unit, const UnitView& from);

  // Writers: each unit's bus worker.
  // `periodic`: the standing readers' period came round with this round.
  // `run_state`: what the completed round's record says of it.
  void RoundEnded(std::size_t unit, const RoundReport& report, const std::string& time,
                  std::int64_t epoch, bool periodic = false,
                  std::optional<RunState> run_state = std::nullopt);
  // `reason`: why it is lost, for readers; not used when it is back.
  void CommunicationChanged(std::size_t unit, bool lost, const std::string& reason = {});
  void AlarmChanged(std::size_t unit, const std::string& id, const std::string& name, bool active,
                    const std::string& time);
  // Values read from the unit's snapshot, with its text when the text was
  // read too; without one, the text read last stays.
  void SnapshotRead(std::size_t unit, std::optional<std::string> text, TrendValues values);
  void CommandRan(std::size_t unit, const CommandOutcome& outcome);

  enum class Acknowledging {
    kDone,  // the alarm now carries `acknowledgement`
    kKept,  // it was acknowledged before: the first acknowledgement stands
    kNotActive,
  };
  // A client's acknowledgement of the unit's active alarm `point`. The
  // first one stands until the alarm clears: who saw it first is what an
  // escalation and the history want, and a repeated delivery (MQTT's "at
  // least once") changes nothing. `alarm` gets the alarm as it stands
  // after, when it is active.
  Acknowledging Acknowledge(std::size_t unit, const std::string& point,
                            const AlarmAcknowledgement& acknowledgement, ActiveAlarm& alarm);
  // The unit's round's record for the Modbus server, published before the
  // round's end; a record longer than kMaxServedRecord is not kept.
  void RecordServed(std::size_t unit, const PublishedRecord& record,
                    const std::optional<RunState>& run_state);

  // Whether a client looks at the unit: a subscriber that wants values
  // every round is connected, or the unit was read in the last
  // kReadKeepsWatched. Cheap: asked every round.
  bool Watched(std::size_t unit, Clock::time_point now) const;
  // Whether a client read the unit's snapshot text in the last
  // kReadKeepsWatched: only then is the text, which costs several times
  // the values, read with them. Cheap.
  bool TextWatched(std::size_t unit, Clock::time_point now) const;
  // A reader that stays for the whole run (the MQTT client) wants every
  // unit's values this often, not every round: each read costs as much as
  // a round. Set before the workers start; the shortest asked holds.
  void WantValuesEvery(Clock::duration period);
  // That period; none when no standing reader asked. Cheap.
  std::optional<Clock::duration> standing_period() const;
  // A Modbus server reads the units' maps: each round copies its unit's
  // record for it. Set before the workers start; without it no round
  // spends a cycle on one.
  void ServeRegisters() { serves_registers_ = true; }
  bool serves_registers() const { return serves_registers_; }
  // Families of metrics a room above the board keeps (notifications' per
  // channel counts), in the exposition format, for /metrics to add to the
  // site's. Set before readers come; `more` is called from the server's
  // thread.
  void AddMetrics(std::function<std::string()> more) { more_metrics_.push_back(std::move(more)); }
  std::string MoreMetrics() const {
    std::string text;
    for (const auto& more : more_metrics_) text += more();
    return text;
  }
  // A client read the unit at `now`: its values, and its snapshot text
  // when `text`.
  void MarkRead(std::size_t unit, Clock::time_point now, bool text = false);

  // Readers, from any thread.
  const std::string& site_name() const { return site_name_; }
  std::size_t unit_count() const { return units_.size(); }
  std::size_t bus_count() const { return buses_.size(); }
  std::optional<std::size_t> IndexOf(std::uint32_t data_id) const;
  const UnitPlace& place(std::size_t unit) const { return units_[unit]->view.place; }
  const std::string& bus_name(std::size_t bus) const { return buses_.at(bus).name; }
  // The snapshot text is copied only when asked for: it is several kB.
  UnitView Unit(std::size_t unit, bool with_snapshot) const;
  ServedUnit Served(std::size_t unit) const;
  BusView Bus(std::size_t bus) const;

  // A queue of what happens from now on, holding at most `capacity`
  // happenings not yet taken. `wants_values`: the units are watched while
  // it is subscribed (their values read every round, at most once a
  // second); a standing reader states its period instead.
  std::unique_ptr<BoardSubscription> Subscribe(std::size_t capacity, bool wants_values = true);
  std::size_t subscriber_count() const { return subscribers_.load(std::memory_order_relaxed); }
  // The host is stopping: every subscription ends, and later ones are
  // closed from the start.
  void Close();

 private:
  friend class BoardSubscription;

  struct Slot {
    mutable std::mutex mutex;
    UnitView view;
    std::atomic<Clock::rep> last_read{0};       // since the clock's epoch; 0: never
    std::atomic<Clock::rep> last_text_read{0};  // the same, of the snapshot text
  };
  struct BusSlot {
    std::string name;
    std::string link;
    std::vector<std::uint32_t> units;
    std::function<BusFigures()> figures;
  };

  // Sets the state and its reason under the slot's lock; true when the
  // state changed.
  static bool ChangeState(UnitView& view, UnitState state, const std::string& reason = {});
  void Publish(const BoardEvent& event);
  void PublishState(const UnitView& view);
  void Leave(BoardSubscription* subscription);

  const std::string site_name_;
  std::vector<std::unique_ptr<Slot>> units_;
  std::vector<BusSlot> buses_;
  std::map<std::uint32_t, std::size_t> by_data_id_;

  std::atomic<std::size_t> subscribers_{0};
  std::atomic<std::size_t> value_subscribers_{0};
  std::atomic<Clock::rep> standing_period_{0};  // 0: none
  bool serves_registers_ = false;
  std::vector<std::function<std::string()>> more_metrics_;
  std::mutex feed_mutex_;
  std::vector<BoardSubscription*> feed_;
  bool closed_ = false;
};

}  // namespace smd
