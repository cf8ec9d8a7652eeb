// What a device hands to its host: published records, alarm reports and
// transitions, history, base control calls and failed requests. The host
// attaches one observer per device; tests attach a recorder.
#pragma once

#include <string>
#include <vector>

#include "modbus/modbus_link.h"
#include "sdk/rule_value.h"

class SMDVDevice;

namespace smd {

struct ThresholdCheck {
  int kind;
  std::string id;
  std::string id2;
  std::string name;
  std::string name2;
  bool active;
  unsigned short seq;
};

class DeviceObserver {
 public:
  virtual ~DeviceObserver() = default;
  virtual void OnRecord(SMDVDevice& /*device*/, int /*type*/, const unsigned char* /*data*/,
                        unsigned int /*len*/, bool /*flag*/) {}
  virtual void OnThresholdCheck(SMDVDevice& /*device*/, const ThresholdCheck& /*check*/) {}
  // Whether OnThresholdCheck is to be called. A device reports every point
  // every round (110 a round), and each report copies four texts: an
  // observer that does nothing with them says so and is spared the copies.
  virtual bool WantsThresholdChecks() const { return true; }
  // A committed batch of alarm transitions (possibly empty).
  virtual void OnAlarmBatch(SMDVDevice& /*device*/, const std::vector<rule_value>& /*batch*/) {}
  virtual void OnHistory(SMDVDevice& /*device*/, const unsigned char* /*data*/,
                         unsigned int /*len*/) {}
  virtual void OnBaseIoControl(SMDVDevice& /*device*/, int /*code*/, const void* /*in*/,
                               int /*in_len*/, int /*out_size*/) {}
  virtual void OnRequestFailed(SMDVDevice& /*device*/, const ModbusRequest& /*request*/,
                               const std::string& /*message*/) {}
  virtual void OnReset(SMDVDevice& /*device*/) {}
  virtual void OnOpenPort(SMDVDevice& /*device*/) {}
};

}  // namespace smd
