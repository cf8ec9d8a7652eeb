#include "host/site/unit_run.h"

#include <utility>

#include "host/device_calls/device_calls.h"
#include "host/device_calls/trend_values.h"
#include "host/sinks/console_lines.h"
#include "host/system/local_time.h"
#include "host/unit_types/unit_type.h"

namespace smd {

namespace {

// A watched unit's snapshot is read again after a completed round at most
// this often: a client looks at it, and each read costs as much as a round.
constexpr SiteBoard::Clock::duration kSnapshotEvery = std::chrono::seconds(1);

}  // namespace

UnitRun::UnitRun(RunSettings settings, DeviceServices& services, EventLog* events,
                 std::ostream& console)
    : settings_(std::move(settings)), services_(services), events_(events), console_(console) {}

// The line and its break in one piece: notices from other threads go to
// the same stream.
void UnitRun::Say(std::string line) {
  line.insert(0, settings_.label);
  line += '\n';
  console_ << line << std::flush;
}

void UnitRun::OnRoundEnd(SPModbus& device, const RoundReport& report) {
  services_.EndRound();

  const std::string failure = services_.TakeLastFailure();
  if (report.completed) {
    if (settings_.snapshot && events_) {
      const std::optional<std::string>& text = round_snapshot_.Text(device);
      if (text) events_->Snapshot(settings_.data_id, *text);
    }
    // From the record the round published, read by its unit type: asking
    // the device for its snapshot text and parsing it back cost many times
    // the round itself.
    if (settings_.console) Say(RoundLine(report, services_.latest_record()));
  } else if (settings_.console) {
    Say(FailedRoundLine(report, failure));
  }

  bool post = false;
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (report.completed) ++completed_;
    post = report.completed && !commands_posted_;
    commands_posted_ = commands_posted_ || report.completed;
    finished = FinishedLocked();
  }
  if (post) PostCommands();
  if (seat_.board) Publish(device, report);
  round_snapshot_.EndRound();
  // Wait() has nothing to do before the run is finished: waking it every
  // round would cost a switch to the main thread per round.
  if (finished) changed_.notify_all();
}

// Only while a client looks at the unit, and at most once a second, is its
// snapshot read, or as often as a standing reader asked: nobody else needs
// it, and its values cost more than the round. Its text, which costs
// several times its values, is read with them only while a client reads
// the text.
void UnitRun::Publish(SPModbus& device, const RoundReport& report) {
  SiteBoard& board = *seat_.board;
  const SiteBoard::Clock::time_point now = SiteBoard::Clock::now();
  bool periodic = false;
  if (report.completed) {
    const std::optional<SiteBoard::Clock::duration> standing = board.standing_period();
    // The first completed round is due at once: a standing reader has no
    // values yet.
    periodic = standing && (!periodic_read_ || now - *periodic_read_ >= *standing);
    if (periodic) periodic_read_ = now;
  }
  if (report.completed &&
      (periodic || (board.Watched(seat_.unit, now) && now - snapshot_read_ >= kSnapshotEvery))) {
    snapshot_read_ = now;
    PublishSnapshot(device, board.TextWatched(seat_.unit, now));
  }
  if (report.completed) {
    const WallTime wall = WallNow();
    board.RoundEnded(seat_.unit, report, wall.text, wall.epoch, periodic);
  } else {
    board.RoundEnded(seat_.unit, report, {}, 0);
  }
}

void UnitRun::PublishSnapshot(SPModbus& device, bool with_text) {
  const Json::Value* document = round_snapshot_.Document(device);
  if (document == nullptr) return;
  TrendValues values = ReadTrendValues(*document, seat_.trends);
  std::optional<std::string> text;
  if (with_text) text = round_snapshot_.Text(device);
  seat_.board->SnapshotRead(seat_.unit, std::move(text), std::move(values));
}

void UnitRun::ReadSnapshot(SPModbus& device) {
  if (!seat_.board) return;
  PublishSnapshot(device, true);
  // Read between rounds: the next round reads afresh.
  round_snapshot_.EndRound();
}

CommandOutcome UnitRun::Execute(SPModbus& device, ExchangeDriver& driver,
                                const HostCommand& command, bool say) {
  const CommandOutcome outcome = CallDeviceCommand(device, driver, command);
  if (events_) {
    events_->Command(settings_.data_id, outcome.code, outcome.rc, outcome.out, outcome.result);
  }
  const std::string failure = services_.TakeLastFailure();
  if (say) {
    const PublishedRecord* record = services_.latest_record();
    const UnitType* type = record != nullptr ? FindUnitType(record->type) : nullptr;
    Say(CommandLine(command.source, outcome, type) + (failure.empty() ? "" : " | " + failure));
  }
  if (seat_.board) seat_.board->CommandRan(seat_.unit, outcome);
  return outcome;
}

// A command from outside changes the unit: it is said on the console even
// where round lines are not shown.
CommandOutcome UnitRun::RunClientCommand(SPModbus& device, ExchangeDriver& driver,
                                         const HostCommand& command) {
  return Execute(device, driver, command, true);
}

void UnitRun::PostCommands() {
  for (const HostCommand& command : settings_.commands) {
    worker_->Post(unit_, [this, &command](SPModbus& device, ExchangeDriver& driver) {
      Execute(device, driver, command, settings_.console);
      bool finished = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++commands_done_;
        finished = FinishedLocked();
      }
      if (finished) changed_.notify_all();
    });
  }
}

void UnitRun::OnCommunication(SPModbus& /*device*/, bool lost) {
  services_.CommunicationAlarm(lost);
  const std::string failed = std::to_string(settings_.lost_after) + " rounds in a row failed";
  if (seat_.board) {
    // What readers are told is why: the last round's failure, such as a
    // link that will not open, rather than the count alone.
    const std::string& why = worker_ ? worker_->last_failure(unit_) : std::string();
    seat_.board->CommunicationChanged(seat_.unit, lost, why.empty() ? failed : why);
  }
  Say(lost ? "communication lost: " + failed : std::string("communication back"));
}

void UnitRun::OnAlarm(const AlarmChange& change) {
  if (seat_.board) {
    seat_.board->AlarmChanged(seat_.unit, change.id, change.name, change.active, change.time);
  }
  if (settings_.alarm_lines && change.id != kCommunicationLostId) {
    Say("alarm " + change.name + (change.active ? " raised" : " cleared"));
  }
}

bool UnitRun::FinishedLocked() const {
  return settings_.rounds != 0 && completed_ >= settings_.rounds &&
         commands_done_ == settings_.commands.size();
}

bool UnitRun::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || FinishedLocked(); });
  return FinishedLocked();
}

void UnitRun::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace smd
