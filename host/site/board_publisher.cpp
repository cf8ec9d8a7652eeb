#include "host/site/board_publisher.h"

#include <chrono>
#include <utility>

#include "host/device_calls/trend_values.h"
#include "host/system/local_time.h"
#include "host/unit_types/reported_number.h"
#include "host/unit_types/unit_type.h"

namespace smd {

namespace {

// A watched unit's snapshot is read again after a completed round at most
// this often: a client looks at it, and each read costs as much as a round.
constexpr SiteBoard::Clock::duration kSnapshotEvery = std::chrono::seconds(1);

// From the round's record, which the device publishes every round: two
// words of it, where the snapshot would cost more than the round.
std::optional<RunState> ReadRunState(const RoundOutcome& outcome) {
  const PublishedRecord* record = outcome.record;
  if (record == nullptr) return std::nullopt;
  const UnitType* type = FindUnitType(record->type);
  if (type == nullptr) return std::nullopt;
  return type->ReadRunState(record->bytes.data(), record->bytes.size());
}

}  // namespace

// In the order they happened: the transitions the round committed, the
// communication its end changed, then the round's end itself.
void BoardPublisher::OnRound(const RoundOutcome& outcome) {
  if (seat_.board == nullptr) return;
  for (const AlarmChange& change : outcome.alarms) {
    seat_.board->AlarmChanged(seat_.unit, change.id, change.name, change.active, change.time);
  }
  const CommunicationChange communication = outcome.report.communication;
  if (communication == CommunicationChange::kLost) {
    // Readers are told why: the last round's failure, such as a link that
    // will not open, rather than the count alone.
    const std::string& why = outcome.report.link_failure;
    seat_.board->CommunicationChanged(
        seat_.unit, true,
        why.empty() ? std::to_string(seat_.lost_after) + " rounds in a row failed" : why);
  } else if (communication == CommunicationChange::kBack) {
    seat_.board->CommunicationChanged(seat_.unit, false);
  }
  PublishRound(outcome);
}

void BoardPublisher::PublishRound(const RoundOutcome& outcome) {
  SiteBoard& board = *seat_.board;
  const RoundReport& report = outcome.report;
  if (!report.completed) {
    board.RoundEnded(seat_.unit, report, {}, 0);
    return;
  }
  const SiteBoard::Clock::time_point now = SiteBoard::Clock::now();
  const std::optional<SiteBoard::Clock::duration> standing = board.standing_period();
  // The first completed round is due at once: a standing reader has no
  // values yet.
  const bool periodic = standing && (!periodic_read_ || now - *periodic_read_ >= *standing);
  if (periodic) periodic_read_ = now;
  if (periodic || (board.Watched(seat_.unit, now) && now - snapshot_read_ >= kSnapshotEvery)) {
    snapshot_read_ = now;
    PublishSnapshot(outcome.snapshot, board.TextWatched(seat_.unit, now));
  }
  const std::optional<RunState> run_state = ReadRunState(outcome);
  if (board.serves_registers()) PublishRegisters(outcome, run_state);
  const WallTime wall = WallNow();
  board.RoundEnded(seat_.unit, report, wall.text, wall.epoch, periodic, run_state);
}

void BoardPublisher::PublishRegisters(const RoundOutcome& outcome,
                                      const std::optional<RunState>& run_state) {
  if (outcome.record != nullptr) seat_.board->RecordServed(seat_.unit, *outcome.record, run_state);
}

void BoardPublisher::PublishSnapshot(RoundSnapshot& snapshot, bool with_text) {
  const Json::Value* document = snapshot.Document();
  if (document == nullptr) return;
  TrendValues values = ReadTrendValues(*document, seat_.values);
  for (auto& [key, value] : values) value = ReportedNumber(seat_.type, key, value);
  std::optional<std::string> text;
  if (with_text) text = snapshot.Text();
  seat_.board->SnapshotRead(seat_.unit, std::move(text), std::move(values));
}

void BoardPublisher::ReadForClient(SPModbus& device) {
  if (seat_.board == nullptr) return;
  // Read between rounds, for this client alone: the next round reads afresh.
  RoundSnapshot snapshot(device);
  PublishSnapshot(snapshot, true);
}

}  // namespace smd
