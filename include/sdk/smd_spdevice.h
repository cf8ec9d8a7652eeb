// The host's device on a serial port: exchange state and port control.
#pragma once

#include "smd_api.h"
#include "smd_vdevice.h"

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };

class SMD_API SMDSPDevice : public SMDVDevice {
 public:
  SMDSPDevice();
  ~SMDSPDevice() override;

  void Reset() override;
  bool Init(std::weak_ptr<SMDController> controller, unsigned int data_id,
            const Json::Value& config) override;
  int RefreshStatus() override;

  // Virtual from here on: plug-ins call these by their place in the table, so inserting or
  // reordering one breaks those already built.
  virtual int process(unsigned char* data, unsigned int len);
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* data, unsigned int len);
  virtual int SendParityData(const unsigned char* data, unsigned int len, EnumParity parity);
  virtual bool OpenPort();
  virtual void ClosePort();

 protected:
  // Derived classes such as SPModbus place their fields after this one; adding another moves them
  // and means rebuilding the plug-ins.
  int baud_rate_;

  friend class smd::DeviceAccess;
};
