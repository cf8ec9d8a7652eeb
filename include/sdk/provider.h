// Device factories, as a plug-in offers them through get_providers.
#pragma once

#include "smd_api.h"

class SMDSPDevice;

class Provider {
 public:
  virtual ~Provider() = default;
};

class SMDSPDeviceProvider : public Provider {
 public:
  ~SMDSPDeviceProvider() override = default;
  virtual SMDSPDevice* create() const = 0;
};
