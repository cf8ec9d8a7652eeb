// The host services a device reaches through its base class, as smdhost
// offers them: publication, alarm reports and failed requests go to the
// event log; records and committed alarm transitions collect in the round's
// history batch, handed to the history writer when the round ends. Either
// may be absent. The round's alarm transitions, its record and its last
// failure are kept for the round's outcome (host/sinks/round_outcome.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/bus/lost_after.h"
#include "host/device_calls/trend_values.h"
#include "host/history/history_batch.h"
#include "host/history/history_writer.h"
#include "host/runtime/device_observer.h"
#include "host/sinks/alarm_change.h"
#include "host/sinks/event_log.h"
#include "host/unit_types/unit_type.h"

namespace smd {

class DeviceServices : public DeviceObserver {
 public:
  DeviceServices(std::uint32_t data_id, EventLog* events, HistoryWriter* history);

  void OnRecord(SMDVDevice& device, int type, const unsigned char* data, unsigned int len,
                bool flag) override;
  void OnThresholdCheck(SMDVDevice& device, const ThresholdCheck& check) override;
  // Only the events file takes the reports.
  bool WantsThresholdChecks() const override { return events_ != nullptr; }
  void OnAlarmBatch(SMDVDevice& device, const std::vector<rule_value>& batch) override;
  void OnHistory(SMDVDevice& device, const unsigned char* data, unsigned int len) override;
  void OnRequestFailed(SMDVDevice& device, const ModbusRequest& request,
                       const std::string& message) override;

  // Goes into the batch of the round under way, like the device's own
  // transitions.
  void CommunicationAlarm(bool lost);
  // The unit leaves the site: each alarm still active is cleared, with
  // `reason`, in the events file and the history, handed over at once. Once
  // the worker no longer polls the unit.
  void ClearActiveAlarms(const std::string& reason);
  // The unit's trend samples, taken now, go into the round's batch.
  void TrendSamples(const TrendValues& values);
  // Hands the round's batch (what came since the last call) to the history
  // writer, never waiting for the database, and forgets the round's alarm
  // transitions.
  void EndRound();
  // The alarm transitions committed since the last EndRound(), the host's
  // communication-lost alarm included, in order.
  const std::vector<AlarmChange>& round_alarms() const { return round_alarms_; }
  // "request: message" of the last failed request, then cleared.
  std::string TakeLastFailure();
  // The record published last; null before the first. Read on the device's
  // worker, which publishes it.
  const PublishedRecord* latest_record() const {
    return latest_record_.bytes.empty() ? nullptr : &latest_record_;
  }

 private:
  void NoteActive(const std::string& id, const std::string& name, bool active);

  const std::uint32_t data_id_;
  EventLog* events_;
  HistoryWriter* history_;
  PublishedRecord latest_record_;  // its type also goes with history saves
  std::string last_failure_;
  HistoryBatch batch_;
  std::vector<AlarmChange> round_alarms_;
  // Active alarms, id to name; changed by transitions only, which are few.
  std::map<std::string, std::string> active_;
};

}  // namespace smd
