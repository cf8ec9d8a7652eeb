// What one round of a unit came to, and the sinks that consume it. The
// unit's fan-out (host/sinks/round_fan_out.h) makes one outcome a round and
// hands it to each sink in turn; a sink takes what it needs from it and
// knows of no other sink.
#pragma once

#include <string>
#include <vector>

#include "host/bus/round_report.h"
#include "host/device_calls/round_snapshot.h"
#include "host/sinks/alarm_change.h"
#include "host/unit_types/unit_type.h"
#include "sdk/sp_modbus.h"

namespace smd {

// Valid for the sinks' calls only: it refers to what the round left.
struct RoundOutcome {
  SPModbus& device;
  // Number, completion, requests, start, time taken, and what the round
  // did to the unit's communication.
  const RoundReport& report;
  // The record the unit published last (this round's when it completed);
  // null before its first.
  const PublishedRecord* record;
  // "request: message" of the last request that failed since the round
  // before; empty when none did.
  const std::string& failure;
  // The alarm transitions committed during the round, in order; the host's
  // communication-lost alarm last when the round changed it.
  const std::vector<AlarmChange>& alarms;
  // The device's snapshot as of this round, read when a sink first asks.
  RoundSnapshot& snapshot;
};

class RoundSink {
 public:
  virtual ~RoundSink() = default;
  // On the unit's bus worker, after each of its rounds.
  virtual void OnRound(const RoundOutcome& outcome) = 0;
};

}  // namespace smd
