#include "host/sinks/unit_console.h"

#include "host/sinks/console_lines.h"

namespace smd {

// In the order they happened: the transitions the round committed, the
// communication it changed at its end, then the round itself.
void UnitConsole::OnRound(const RoundOutcome& outcome) {
  if (settings_.alarm_lines) {
    for (const AlarmChange& change : outcome.alarms) {
      // The host's own alarm is said by the communication line below.
      if (change.id == kCommunicationLostId) continue;
      SayLine(console_, settings_.label, AlarmLine(change.name, change.active));
    }
  }
  const RoundReport& report = outcome.report;
  if (report.communication != CommunicationChange::kUnchanged) {
    SayLine(console_, settings_.label,
            CommunicationLine(report.communication == CommunicationChange::kLost,
                              settings_.lost_after));
  }
  if (!settings_.round_lines) return;
  // From the record the round published, read by its unit type: asking
  // the device for its snapshot text and parsing it back cost many times
  // the round itself.
  SayLine(console_, settings_.label,
          report.completed ? RoundLine(report, outcome.record)
                           : FailedRoundLine(report, outcome.failure));
}

}  // namespace smd
