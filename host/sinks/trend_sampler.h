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
// The snapshot a round read is shared with the listeners after it (the site
// board's readers), so that a round reads the snapshot once.
#pragma once

#include <string>
#include <vector>

#include "host/bus/bus_worker.h"
#include "host/bus/worker_clock.h"
#include "host/device_calls/round_snapshot.h"
#include "host/sinks/device_services.h"

namespace smd {

class TrendSampler : public UnitListener {
 public:
  // Hears the unit's rounds before `next` does, which ends the round's batch.
  // `shared`: what a round read of the snapshot, shared with `next`; none
  // when nobody after it reads the snapshot.
  TrendSampler(std::vector<std::string> keys, WorkerClock::Duration period,
               DeviceServices& services, UnitListener& next, RoundSnapshot* shared = nullptr);

  void OnRoundEnd(SPModbus& device, const RoundReport& report) override;
  void OnCommunication(SPModbus& device, bool lost) override;

 private:
  // Whether the round that began at `started` takes a sample; if so, moves
  // on to the next period not yet begun.
  bool Due(WorkerClock::TimePoint started);

  const std::vector<std::string> keys_;
  const WorkerClock::Duration period_;
  DeviceServices& services_;
  UnitListener& next_;
  RoundSnapshot own_;
  RoundSnapshot& snapshot_;  // the shared one, or own_
  bool sampled_ = false;
  WorkerClock::TimePoint next_due_{};
};

}  // namespace smd
