// Host side of a device on a serial port. The port itself belongs to the
// link the exchange driver runs on; the device only marks its exchange.
#include "sdk/smd_spdevice.h"

#include "host/runtime/host_state.h"

SMDSPDevice::SMDSPDevice() : baud_rate_(9600) {}

SMDSPDevice::~SMDSPDevice() = default;

void SMDSPDevice::Reset() {
  host_->processing = false;
  SMDVDevice::Reset();
}

bool SMDSPDevice::Init(std::weak_ptr<SMDController> controller, unsigned int data_id,
                       const Json::Value& config) {
  return SMDVDevice::Init(std::move(controller), data_id, config);
}

int SMDSPDevice::RefreshStatus() {
  host_->processing = true;
  return 1;
}

// Raw frames do not pass through the device on this host: the link frames
// every request itself.
int SMDSPDevice::process(unsigned char* /*data*/, unsigned int /*len*/) { return -1; }
int SMDSPDevice::SendData(const unsigned char* /*data*/, unsigned int /*len*/) { return -1; }
int SMDSPDevice::SendParityData(const unsigned char* /*data*/, unsigned int /*len*/,
                                EnumParity /*parity*/) {
  return -1;
}

bool SMDSPDevice::IsProcessing() { return host_->processing; }

// Time-outs are the link's; an exchange never stalls inside the device.
bool SMDSPDevice::IsStalled() { return false; }

bool SMDSPDevice::OpenPort() {
  host_->port_open = true;
  if (host_->observer) host_->observer->OnOpenPort(*this);
  return true;
}

void SMDSPDevice::ClosePort() { host_->port_open = false; }
