// The host's virtual device: configuration, publication, alarm service and
// history, on top of the device interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "json.h"
#include "rule_value.h"
#include "smd_api.h"
#include "vdevice_interface.h"

class SMDController;

namespace smd {
struct HostState;
class DeviceAccess;
}

class SMD_API SMDVDevice : public VDeviceInterface {
 public:
  SMDVDevice();
  ~SMDVDevice() override;

  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size,
                      int& out_len) override;

  virtual void Reset();
  virtual bool InitV(SMDVDevice* parent, unsigned int index, const Json::Value& config);
  virtual bool Init(std::weak_ptr<SMDController> controller, unsigned int data_id,
                    const Json::Value& config);
  virtual bool InitSetting(const Json::Value& config);
  virtual bool IsSupportDevice(const std::string& type) const;
  virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int /*index*/) { return {}; }
  virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() { return {}; }
  virtual int SendSP(int type, const unsigned char* data, unsigned int len, bool flag);
  virtual int SendDelayData(int delay);
  virtual int SendDoData(int channel, char value);
  virtual int ReadDi(int channel);
  virtual float ReadAi(int channel);
  virtual double Get_SP_Value(unsigned int index, const std::string& name);
  virtual int RefreshStatus();

  // Alarm service: one point's state this round. A change of state against
  // the point's previous report becomes a rule_value in rule_values_.
  bool CheckThresholdBool(int kind, const std::string& id, const std::string& id2,
                          const std::string& name, const std::string& name2, bool active,
                          unsigned short seq);
  // Commits a round's transitions; true when the batch held any.
  bool DoBatchCheckThreshold(const std::vector<rule_value>& values);
  bool SaveDeviceHistory(const unsigned char* data, unsigned int len);

 protected:
  bool data_ready_;
  boost::posix_time::ptime last_update_;
  std::uint16_t alarm_seq_;
  std::vector<rule_value> rule_values_;
  bool threshold_flag_;
  std::map<std::string, int> threshold_levels_;
  std::map<std::string, float> threshold_values_;

  // Everything else the host keeps per device (its services, the pending
  // Modbus request) sits behind one pointer, so the runtime can grow without
  // changing the layout plug-ins are compiled against.
  smd::HostState* host_;

  friend class smd::DeviceAccess;
};
