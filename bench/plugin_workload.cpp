/*
 * Drives one simulated device through single operations that a benchmark can repeat. The
 * constructor polls the in-memory unit once and keeps the record that round publishes; the
 * completion operations later load that record, or a copy with altered alarm bytes, back into the
 * device. The operations share the device and its link, so each one leaves state behind for the
 * next.
 */
#include "plugin_workload.h"

#include <cstddef>
#include <cstring>

#include "device/ventorq.h"
#include "device/ventorq_data.h"
#include "host/runtime/device_access.h"

namespace bench {

namespace {

constexpr int kCodeReturnTempSetPoint = 106;
constexpr int kCodeSnapshotText = 801;
constexpr int kCodeCommandResult = 0;  // any code the device does not handle
constexpr int kResultSuccess = 1;

// A unit with something in every polled block: all points of the alarm
// block are clear, so a repeated round reports no transition.
void FillModel(sim::UnitModel& model) {
  // Odd coils are set and even ones clear: 256 gives 0, 257 gives 1. Registers wrap at 300, so 700
  // holds 100.
  for (int coil = 256; coil < 268; ++coil) model.set_coil(coil, coil % 2);
  for (int reg = 0; reg < 1000; ++reg) model.set_reg(reg, static_cast<std::uint16_t>(reg % 300));
}

struct RecordCatcher : smd::DeviceObserver {
  std::vector<unsigned char> record;
  void OnRecord(SMDVDevice&, int, const unsigned char* data, unsigned int len, bool) override {
    // Copies the bytes, so the record outlives the callback; a later record replaces an earlier
    // one.
    record.assign(data, data + len);
  }
};

}  // namespace

smd::PluginLibrary& Plugin() { return harness::Plugin(); }

PluginWorkload::PluginWorkload(bool observe)
    : text_(1 << 16), base_time_(boost::gregorian::date(2001, 1, 1)) {
  FillModel(model_);
  // The first round fills the record and the host's alarm states; the
  // record it publishes is the one the completion operations load again.
  RecordCatcher catcher;
  smd::DeviceAccess::Attach(*device_, &catcher);
  device_->Init({}, 7, Json::objectValue);
  device_->InitSetting(Json::objectValue);
  driver_.RunRound(static_cast<SPModbus&>(*device_));
  link_.clear_requests();
  // Replaces the catcher, a local that dies when the constructor returns.
  smd::DeviceAccess::Attach(*device_, observe ? &observer_ : nullptr);

  record_ = catcher.record;
  // Fixes the size whatever was caught, zero-filling a shorter record, so the memset below stays
  // inside the copy.
  record_.resize(sizeof(Ventorq_Data_t));
  changed_record_ = record_;
  std::memset(changed_record_.data() + offsetof(Ventorq_Data_t, alarm_bits), 1,
              sizeof(Ventorq_Data_t::alarm_bits));
}

PluginWorkload::~PluginWorkload() = default;

void PluginWorkload::PollRound() {
  driver_.RunRound(static_cast<SPModbus&>(*device_));
  link_.clear_requests();
}

void PluginWorkload::AlarmCheck() {
  static_cast<Ventorq&>(static_cast<SPModbus&>(*device_)).RunCheckThreshold();
}

void PluginWorkload::RoundCompletion() {
  device_->LoadFromCache(record_.data(), static_cast<int>(record_.size()));
}

void PluginWorkload::RoundCompletionAllChanging() {
  // Flips before choosing, so consecutive calls never load the same one of the two records.
  changed_ = !changed_;
  const std::vector<unsigned char>& record = changed_ ? changed_record_ : record_;
  device_->LoadFromCache(record.data(), static_cast<int>(record.size()));
}

void PluginWorkload::SnapshotRebuild() {
  // Moves the last-update time on by one second per call, so each request sees a new stamp;
  // SnapshotCached leaves the time alone.
  smd::DeviceAccess::SetLastUpdate(*device_, base_time_ + boost::posix_time::seconds(++tick_));
  int len = 0;
  device_->DeviceIoControl(kCodeSnapshotText, nullptr, 0, text_.data(),
                           static_cast<int>(text_.size()), len);
}

void PluginWorkload::SnapshotCached() {
  int len = 0;
  device_->DeviceIoControl(kCodeSnapshotText, nullptr, 0, text_.data(),
                           static_cast<int>(text_.size()), len);
}

void PluginWorkload::Command() {
  // Alternates 24 and 25, so a command never repeats the previous set point; any other starting
  // value goes to 24 first.
  set_point_ = set_point_ == 24 ? 25 : 24;
  std::int32_t accepted = 0;
  int len = 0;
  device_->DeviceIoControl(kCodeReturnTempSetPoint, &set_point_, sizeof set_point_, &accepted,
                           sizeof accepted, len);
  driver_.Pump(static_cast<SPModbus&>(*device_));
  link_.clear_requests();
}

bool PluginWorkload::Check(const char*& why) {
  if (!driver_.RunRound(static_cast<SPModbus&>(*device_))) {
    why = "a poll round did not complete";
    return false;
  }
  link_.clear_requests();
  Command();
  std::int32_t result = 0;
  int len = 0;
  // Asked only after Command has pumped the driver; result starts at 0, so an answer that is not
  // written counts as unconfirmed.
  device_->DeviceIoControl(kCodeCommandResult, nullptr, 0, &result, sizeof result, len);
  if (result != kResultSuccess) {
    why = "the set point was not confirmed";
    return false;
  }
  int text_len = 0;
  if (device_->DeviceIoControl(kCodeSnapshotText, nullptr, 0, text_.data(),
                               static_cast<int>(text_.size()), text_len) != 0 ||
      text_len < 1000) {
    why = "no snapshot text";
    return false;
  }
  return true;
}

}  // namespace bench
