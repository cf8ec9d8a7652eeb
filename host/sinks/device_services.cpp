/*
 * Sorts what one device reports: event log lines are written at once, while history rows and the
 * round's alarm transitions collect until EndRound. Raised and cleared alarms, the host's
 * communication alarm included, pass through NoteActive, so ClearActiveAlarms knows what is still
 * open. Round alarms have to be read before EndRound, which forgets them. Nothing here locks, so
 * calls on one object must not overlap.
 */
#include "host/sinks/device_services.h"

#include <utility>

#include "host/history/history_time.h"

namespace smd {

DeviceServices::DeviceServices(std::uint32_t data_id, EventLog* events, HistoryWriter* history)
    : data_id_(data_id), events_(events), history_(history) {}

void DeviceServices::OnRecord(SMDVDevice& /*device*/, int type, const unsigned char* data,
                              unsigned int len, bool /*flag*/) {
  // Kept for the console: assign() reuses the buffer, so a round costs a
  // copy of the bytes and no allocation.
  latest_record_.type = type;
  // Null data gives an empty range whatever `len` says, and latest_record() then returns null.
  latest_record_.bytes.assign(data, data + (data ? len : 0));
  if (events_) events_->Record(data_id_, type, data, len);
}

void DeviceServices::OnThresholdCheck(SMDVDevice& /*device*/, const ThresholdCheck& check) {
  if (events_) events_->ThresholdCheck(data_id_, check);
}

void DeviceServices::OnAlarmBatch(SMDVDevice& /*device*/, const std::vector<rule_value>& batch) {
  for (const rule_value& transition : batch) {
    if (events_) events_->Alarm(data_id_, transition.id, transition.name, transition.active);
    NoteActive(transition.id, transition.name, transition.active);
    round_alarms_.push_back(
        {transition.id, transition.name, transition.active, HistoryTime(transition.time)});
    if (history_) {
      // The time text comes from the entry just pushed, so it is formatted once and both places
      // show the same time.
      batch_.alarms.push_back(
          {data_id_, transition.id, transition.name, transition.active, round_alarms_.back().time});
    }
  }
}

void DeviceServices::OnHistory(SMDVDevice& /*device*/, const unsigned char* data,
                               unsigned int len) {
  if (history_) {
    // The save carries no type of its own, so it takes the type of the record published last; that
    // fits only when the record is published before the save.
    batch_.records.push_back({data_id_, latest_record_.type, HistoryNow(),
                              std::vector<unsigned char>(data, data + (data ? len : 0))});
  }
}

void DeviceServices::OnRequestFailed(SMDVDevice& /*device*/, const ModbusRequest& request,
                                     const std::string& message) {
  // A request the runtime refused before sending comes without one; its
  // message names it.
  const std::string what = request.count == 0 ? std::string("refused") : Describe(request);
  // A later failure replaces an earlier one, so only the last is kept until it is taken.
  last_failure_ = what + ": " + message;
  if (events_) events_->Error(data_id_, what, message);
}

void DeviceServices::NoteActive(const std::string& id, const std::string& name, bool active) {
  if (active) {
    active_[id] = name;
  } else {
    // Erasing an id that is not active does nothing, so a repeated clear is harmless.
    active_.erase(id);
  }
}

void DeviceServices::ClearActiveAlarms(const std::string& reason) {
  // One time is taken for all the clears, so they carry the same moment in the history.
  const std::string now = HistoryNow();
  for (const auto& [id, name] : active_) {
    if (events_) events_->Alarm(data_id_, id, name, false, reason);
    if (history_) batch_.alarms.push_back({data_id_, id, name, false, now, reason});
  }
  active_.clear();
  // Hands the clears over together with anything the batch already held. The clears themselves are
  // not added to round_alarms_.
  EndRound();
}

void DeviceServices::CommunicationAlarm(bool lost) {
  // The previous state is not compared here, so each call logs a transition; callers should call
  // it once per change.
  if (events_) events_->Alarm(data_id_, kCommunicationLostId, kCommunicationLostName, lost);
  NoteActive(kCommunicationLostId, kCommunicationLostName, lost);
  const std::string now = HistoryNow();
  round_alarms_.push_back({kCommunicationLostId, kCommunicationLostName, lost, now});
  if (history_) {
    batch_.alarms.push_back({data_id_, kCommunicationLostId, kCommunicationLostName, lost, now});
  }
}

void DeviceServices::TrendSamples(const TrendValues& values) {
  if (!history_) return;
  // Read once, so all samples of one call share a time and can be matched by it.
  const std::string now = HistoryNow();
  for (const auto& [key, value] : values) batch_.trends.push_back({data_id_, key, now, value});
}

void DeviceServices::EndRound() {
  // Without a history the batch stays empty: nothing to hand over or reset.
  if (history_) {
    history_->Enqueue(std::move(batch_));
    // A moved-from batch has no guaranteed contents, so a new one is assigned before the next
    // round adds to it.
    batch_ = HistoryBatch{};
  }
  round_alarms_.clear();
}

std::string DeviceServices::TakeLastFailure() {
  std::string failure = std::move(last_failure_);
  // Moving need not empty a string. The explicit clear makes a second call return "" and not an
  // old failure.
  last_failure_.clear();
  return failure;
}

}  // namespace smd
