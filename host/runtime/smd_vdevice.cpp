// Host side of the virtual device: the services a device reaches through its
// base class. Operations this runtime does not offer (digital and analogue
// channels, delayed data, per-point values, child devices) refuse plainly.
#include "sdk/smd_vdevice.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <limits>

#include "host/runtime/host_state.h"

SMDVDevice::SMDVDevice()
    : data_ready_(false),
      last_update_(boost::posix_time::not_a_date_time),
      alarm_seq_(1),
      threshold_flag_(false),
      host_(new smd::HostState) {}

SMDVDevice::~SMDVDevice() { delete host_; }

// Handles no codes of its own: 0, and `out` / `out_len` stay as the device
// left them, so a client reads what the device wrote.
int SMDVDevice::DeviceIoControl(int code, const void* in, int in_len, void* /*out*/, int out_size,
                                int& /*out_len*/) {
  if (host_->observer) host_->observer->OnBaseIoControl(*this, code, in, in_len, out_size);
  return 0;
}

void SMDVDevice::Reset() {
  host_->pending.reset();
  host_->refused.reset();
  if (host_->observer) host_->observer->OnReset(*this);
}

// Virtual child devices are not supported by this host.
bool SMDVDevice::InitV(SMDVDevice* /*parent*/, unsigned int /*index*/,
                       const Json::Value& /*config*/) {
  return false;
}

bool SMDVDevice::Init(std::weak_ptr<SMDController> /*controller*/, unsigned int data_id,
                      const Json::Value& /*config*/) {
  data_id_ = data_id;
  return true;
}

// The device's own settings are read by the device; nothing here.
bool SMDVDevice::InitSetting(const Json::Value& /*config*/) { return true; }

bool SMDVDevice::IsSupportDevice(const std::string& type) const { return type == device_type_; }

int SMDVDevice::SendSP(int type, const unsigned char* data, unsigned int len, bool flag) {
  ++host_->records_published;
  if (!host_->observer) return -1;
  host_->observer->OnRecord(*this, type, data, len, flag);
  return 0;
}

int SMDVDevice::SendDelayData(int /*delay*/) { return -1; }
int SMDVDevice::SendDoData(int /*channel*/, char /*value*/) { return -1; }
int SMDVDevice::ReadDi(int /*channel*/) { return -1; }
float SMDVDevice::ReadAi(int /*channel*/) { return std::numeric_limits<float>::quiet_NaN(); }
double SMDVDevice::Get_SP_Value(unsigned int /*index*/, const std::string& /*name*/) {
  return std::numeric_limits<double>::quiet_NaN();
}

int SMDVDevice::RefreshStatus() { return 1; }

namespace {

struct CheckArguments {
  int kind;
  const std::string& id;
  const std::string& id2;
  const std::string& name;
  const std::string& name2;
  bool active;
  unsigned short seq;
};

void Fill(smd::ThresholdCheck& check, const CheckArguments& arguments) {
  check.kind = arguments.kind;
  check.id = arguments.id;
  check.id2 = arguments.id2;
  check.name = arguments.name;
  check.name2 = arguments.name2;
  check.active = arguments.active;
  check.seq = arguments.seq;
}

// Marks the thread's reused ThresholdCheck as handed out until the
// observer returns, or throws.
class InUse {
 public:
  explicit InUse(bool& flag) : flag_(flag) { flag_ = true; }
  ~InUse() { flag_ = false; }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  bool& flag_;
};

// Hands one alarm report to the observer. The report is filled into a
// ThresholdCheck kept per thread, whose texts keep their capacity from one
// report to the next: a device reports 110 points a round, and a fresh
// ThresholdCheck would take a heap block for every name longer than a
// short-string buffer. An observer that reports again from inside its own
// call gets a fresh ThresholdCheck, so the one it holds stays as it was.
void ReportThresholdCheck(SMDVDevice& device, smd::DeviceObserver& observer,
                          const CheckArguments& arguments) {
  struct Reused {
    smd::ThresholdCheck check{};
    bool in_use = false;
  };
  thread_local Reused reused;
  if (reused.in_use) {
    smd::ThresholdCheck fresh{};
    Fill(fresh, arguments);
    observer.OnThresholdCheck(device, fresh);
    return;
  }
  Fill(reused.check, arguments);
  const InUse hold(reused.in_use);
  observer.OnThresholdCheck(device, reused.check);
}

}  // namespace

bool SMDVDevice::CheckThresholdBool(int kind, const std::string& id, const std::string& id2,
                                    const std::string& name, const std::string& name2, bool active,
                                    unsigned short seq) {
  if (host_->observer && host_->observer->WantsThresholdChecks()) {
    ReportThresholdCheck(*this, *host_->observer, {kind, id, id2, name, name2, active, seq});
  }
  // A point never reported before counts as normal, so only an active first
  // report is a transition.
  bool& last = host_->alarm_states[id];
  if (last == active) return false;
  last = active;
  rule_values_.push_back(
      {kind, id, name, active, seq, boost::posix_time::second_clock::local_time()});
  return true;
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& values) {
  if (host_->observer) host_->observer->OnAlarmBatch(*this, values);
  if (host_->batch_result) return *host_->batch_result;
  return !values.empty();
}

bool SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int len) {
  if (!host_->observer) return false;
  host_->observer->OnHistory(*this, data, len);
  return true;
}
