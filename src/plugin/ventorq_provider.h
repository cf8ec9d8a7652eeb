// The factory the host uses to make Ventorq devices.
#pragma once

#include "sdk/provider.h"

class VentorqProvider : public SMDSPDeviceProvider {
 public:
  ~VentorqProvider() override = default;
  // A new device owned by the caller, who deletes it through its base.
  SMDSPDevice* create() const override;
};
