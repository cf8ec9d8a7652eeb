#include "host/site/unit_run.h"

#include <utility>

#include "host/board/audit_words.h"
#include "host/device_calls/device_calls.h"
#include "host/sinks/console_lines.h"
#include "host/unit_types/register_map.h"
#include "host/unit_types/unit_type.h"

namespace smd {

namespace {

// The guarded set points' values in `record`, by their snapshot members,
// read through the unit type's Modbus map: its holding registers are the
// set points, each with its command code and its place in the record. The
// record is the device's own copy of the last round; no snapshot is built.
TrendValues SetPointsOf(const CommandGuard& guard, const PublishedRecord& record) {
  TrendValues values;
  const RegisterMap* map = FindRegisterMap(record.type);
  if (map == nullptr) return values;
  RegisterImage image;
  FillRegisterImage(*map, record.bytes.data(), record.bytes.size(), std::nullopt, image);
  if (!image.filled) return values;
  for (std::size_t i = 0; i < map->holding_count; ++i) {
    const GuardedSetPoint* set_point = FindGuardedSetPoint(guard, map->holdings[i].command_code);
    if (set_point == nullptr) continue;
    const auto tenths = static_cast<std::int16_t>(image.holdings[i]);
    values.emplace_back(set_point->key, tenths / 10.0);
  }
  return values;
}

}  // namespace

UnitRun::UnitRun(RunSettings settings, DeviceServices& services, EventLog* events,
                 std::ostream& console)
    : settings_(std::move(settings)), services_(services), events_(events), console_(console) {}

void UnitRun::OnRound(const RoundOutcome& outcome) {
  if (!outcome.report.completed) return;
  commanded_since_round_ = false;
  if (!commands_posted_) {
    commands_posted_ = true;
    PostCommands();
  }
  // Counted without the lock, which is taken only once the count may end
  // the run: a lock a round would cost more than the rest of this sink.
  const std::uint64_t completed = completed_.fetch_add(1) + 1;
  if (settings_.rounds == 0 || completed < settings_.rounds) return;
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished = FinishedLocked();
  }
  // Wait() has nothing to do before the run is finished: waking it every
  // round would cost a switch to the main thread per round.
  if (finished) changed_.notify_all();
}

CommandOutcome UnitRun::Execute(SPModbus& device, ExchangeDriver& driver,
                                const HostCommand& command, bool say) {
  const std::uint64_t audited = AuditCommand(command);
  const CommandOutcome outcome = CallDeviceCommand(device, driver, command);
  commanded_since_round_ = true;
  if (events_) {
    events_->Command(settings_.data_id, outcome.code, outcome.rc, outcome.out, outcome.result);
  }
  const std::string failure = services_.TakeLastFailure();
  AuditResult(audited, command, outcome, failure);
  if (say) {
    const PublishedRecord* record = services_.latest_record();
    const UnitType* type = record != nullptr ? FindUnitType(record->type) : nullptr;
    SayLine(console_, settings_.label,
            CommandLine(command.source, outcome, type) + (failure.empty() ? "" : " | " + failure));
  }
  if (board_) board_->CommandRan(board_unit_, outcome);
  return outcome;
}

// Every command a unit runs comes through here, whichever path sent it:
// recorded here, no path can leave it out.
std::uint64_t UnitRun::AuditCommand(const HostCommand& command) {
  if (audit_ == nullptr) return 0;
  // The set points' values before, from the record of the last completed
  // round; unknown once a command ran since, which may have changed them.
  const PublishedRecord* record = commanded_since_round_ ? nullptr : services_.latest_record();
  const TrendValues present =
      record != nullptr ? SetPointsOf(audit_place_.guard, *record) : TrendValues{};
  return audit_->Record(CommandAuditEntry(AuditKind::kCommand, audit_place_, command, present));
}

void UnitRun::AuditResult(std::uint64_t command_entry, const HostCommand& command,
                          const CommandOutcome& outcome, const std::string& failure) {
  if (audit_ == nullptr) return;
  AuditEntry entry;
  entry.kind = AuditKind::kCommandResult;
  entry.who = command.author;
  entry.unit = audit_place_.data_id;
  entry.unit_name = audit_place_.name;
  entry.code = outcome.code;
  entry.refers_to = command_entry;
  const UnitType* type = UnitTypeOfPlugin(audit_place_.plugin);
  entry.what = CommandAuditEntry(AuditKind::kCommand, audit_place_, command, {}).what;
  entry.result =
      std::string(type ? type->CommandMeaning(outcome.result, outcome.requests) : "result") +
      " (rc " + std::to_string(outcome.rc) + ", result " + std::to_string(outcome.result) + ")" +
      (failure.empty() ? "" : ": " + failure);
  audit_->Record(std::move(entry));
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
