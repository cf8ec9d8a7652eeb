// The snapshot event after every completed round of a unit (--snapshot):
// the device's snapshot text, as the round left it, in the events file.
#pragma once

#include <cstdint>

#include "host/sinks/event_log.h"
#include "host/sinks/round_outcome.h"

namespace smd {

class SnapshotEvents : public RoundSink {
 public:
  SnapshotEvents(std::uint32_t data_id, EventLog& events) : data_id_(data_id), events_(events) {}

  void OnRound(const RoundOutcome& outcome) override;

 private:
  const std::uint32_t data_id_;
  EventLog& events_;
};

}  // namespace smd
