// A unit's trend samples, taken on its bus worker: after a completed round,
// when one is due, the device's snapshot is read for the unit's trend
// members and a sample of each goes into the round's history batch. Only a
// site keeps trends.
//
// The first completed round takes a sample; then one is due every period
// from it, on the worker's clock by the rounds' starts, so a period that is
// a whole number of intervals samples every so many rounds, never one later
// for a round that began a hair early. After rounds that failed, the next
// completed one takes the sample that was missed, and the periods go on
// from where they stood.
//
// The values come from the round's snapshot, which the other sinks of the
// round read too: a round reads the snapshot once.
#pragma once

#include <string>
#include <vector>

#include "host/bus/worker_clock.h"
#include "host/sinks/device_services.h"
#include "host/sinks/round_outcome.h"

namespace smd {

class TrendSampler : public RoundSink {
 public:
  // The samples go into `services`' batch of the round; the unit's fan-out
  // hands the batch over after every sink had the round.
  TrendSampler(std::vector<std::string> keys, WorkerClock::Duration period,
               DeviceServices& services);

  void OnRound(const RoundOutcome& outcome) override;

 private:
  // Whether the round that began at `started` takes a sample; if so, moves
  // on to the next period not yet begun.
  bool Due(WorkerClock::TimePoint started);

  const std::vector<std::string> keys_;
  const WorkerClock::Duration period_;
  DeviceServices& services_;
  bool sampled_ = false;
  WorkerClock::TimePoint next_due_{};
};

}  // namespace smd
