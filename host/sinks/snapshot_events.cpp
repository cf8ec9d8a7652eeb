#include "host/sinks/snapshot_events.h"

namespace smd {

void SnapshotEvents::OnRound(const RoundOutcome& outcome) {
  if (!outcome.report.completed) return;
  // A device that refuses its text gives no event this round.
  const std::optional<std::string>& text = outcome.snapshot.Text();
  if (text) events_.Snapshot(data_id_, *text);
}

}  // namespace smd
