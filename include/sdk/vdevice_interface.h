// The root of the host's device interface.
#pragma once

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "smd_api.h"

namespace smd {
class DeviceAccess;
}

class SMD_API VDeviceInterface {
 public:
  VDeviceInterface();
  VDeviceInterface(const VDeviceInterface&) = delete;
  VDeviceInterface& operator=(const VDeviceInterface&) = delete;

  // The virtual operations below keep their declaration order: it is the
  // slot order of the virtual table that plug-ins are built against.

  virtual double Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
    throw std::out_of_range("数据未就绪");
  }
  virtual bool LoadFromCache(const std::string& data) {
    // A string longer than any int can describe is no record of ours; a plain
    // cast would wrap its length and could make it look like one.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return false;
    return LoadFromCache(reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size()));
  }
  virtual bool LoadFromCache(const unsigned char* data, int len) = 0;
  virtual std::uint32_t DataId() const { return data_id_; }
  virtual const std::string& DeviceType() const { return device_type_; }
  virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size,
                              int& out_len) = 0;
  virtual void RoundDone() = 0;
  virtual bool UseControllerDb() { return use_controller_db_; }
  virtual ~VDeviceInterface();

 protected:
  std::uint32_t data_id_;
  std::string device_type_;
  bool use_controller_db_;

  friend class smd::DeviceAccess;
};
