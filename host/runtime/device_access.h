// The host runtime's access to the host members of a device: attaching the
// host's services, and the state tests inspect or set (the freshness clock,
// the exchange step, the response tables).
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/runtime/host_state.h"
#include "sdk/sp_modbus.h"

namespace smd {

class DeviceAccess {
 public:
  static HostState& State(SMDVDevice& device) { return *device.host_; }
  static void Attach(SMDVDevice& device, DeviceObserver* observer) {
    device.host_->observer = observer;
  }

  static bool DataReady(const SMDVDevice& device) { return device.data_ready_; }
  static boost::posix_time::ptime LastUpdate(const SMDVDevice& device) {
    return device.last_update_;
  }
  static void SetLastUpdate(SMDVDevice& device, boost::posix_time::ptime time) {
    device.last_update_ = time;
  }
  static std::uint16_t AlarmSeq(const SMDVDevice& device) { return device.alarm_seq_; }
  static bool ThresholdFlag(const SMDVDevice& device) { return device.threshold_flag_; }
  static std::size_t RuleValueCount(const SMDVDevice& device) { return device.rule_values_.size(); }
  static std::map<std::string, int>& ThresholdLevels(SMDVDevice& device) {
    return device.threshold_levels_;
  }
  static std::map<std::string, float>& ThresholdValues(SMDVDevice& device) {
    return device.threshold_values_;
  }
  static int BaudRate(const SMDSPDevice& device) { return device.baud_rate_; }

  static int Step(const SPModbus& device) { return device.step_; }
  static std::uint8_t ModbusOption(const SPModbus& device) { return device.modbus_option_; }
  // Lays an answer into the response tables from index 0; false when it
  // does not fit them.
  static bool LayBits(SPModbus& device, const std::uint8_t* bits, std::size_t count);
  static bool LayWords(SPModbus& device, const std::uint16_t* words, std::size_t count);
};

}  // namespace smd
