// The one listener of a unit's rounds on its bus worker: makes the round's
// outcome, hands it to each of the unit's sinks in the order given, then
// ends the round: the round's history batch goes to the writer only after
// every sink had the outcome (so a trend sample taken by a sink is in it),
// and the snapshot the sinks read is forgotten.
#pragma once

#include <vector>

#include "host/bus/bus_worker.h"
#include "host/device_calls/round_snapshot.h"
#include "host/sinks/device_services.h"
#include "host/sinks/round_outcome.h"

namespace smd {

class RoundFanOut : public UnitListener {
 public:
  // `services` are the device's, attached to it.
  RoundFanOut(SPModbus& device, DeviceServices& services);

  // Before the worker starts; null sinks are left out.
  void set_sinks(std::vector<RoundSink*> sinks);

  void OnRound(SPModbus& device, const RoundReport& report) override;

 private:
  DeviceServices& services_;
  RoundSnapshot snapshot_;
  std::vector<RoundSink*> sinks_;
};

}  // namespace smd
