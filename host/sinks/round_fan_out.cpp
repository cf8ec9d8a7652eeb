#include "host/sinks/round_fan_out.h"

#include <algorithm>
#include <string>
#include <utility>

namespace smd {

RoundFanOut::RoundFanOut(SPModbus& device, DeviceServices& services)
    : services_(services), snapshot_(device) {}

void RoundFanOut::set_sinks(std::vector<RoundSink*> sinks) {
  sinks.erase(std::remove(sinks.begin(), sinks.end(), nullptr), sinks.end());
  sinks_ = std::move(sinks);
}

void RoundFanOut::OnRound(SPModbus& device, const RoundReport& report) {
  // The host's own alarm is committed with the round that changed it: it
  // joins the round's transitions and its history batch.
  if (report.communication != CommunicationChange::kUnchanged) {
    services_.CommunicationAlarm(report.communication == CommunicationChange::kLost);
  }
  const std::string failure = services_.TakeLastFailure();
  const RoundOutcome outcome{
      device, report, services_.latest_record(), failure, services_.round_alarms(), snapshot_};
  for (RoundSink* sink : sinks_) sink->OnRound(outcome);
  services_.EndRound();
  snapshot_.EndRound();
}

}  // namespace smd
