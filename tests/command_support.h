// Helpers for driving control commands in tests: payload bytes, a readable
// form of the writes the unit saw, and a device made fresh for each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace testing_support {

// Word payloads are 16-bit words in the controller's byte order.
inline std::string Words(const std::vector<std::uint16_t>& words) {
  std::string bytes(words.size() * 2, '\0');
  if (!words.empty()) std::memcpy(&bytes[0], words.data(), bytes.size());
  return bytes;
}

// "write-register 11 [230]": what a write asked the unit for.
inline std::string WriteText(const smd::ModbusRequest& request) {
  std::string text = smd::RequestKindName(request.kind);
  text += ' ' + std::to_string(request.address) + " [";
  for (std::size_t i = 0; i < request.values.size(); ++i) {
    if (i != 0) text += ',';
    text += std::to_string(request.values[i]);
  }
  return text + ']';
}

// What the unit's model now holds where that write went, in the same form.
inline std::string ModelText(const sim::UnitModel& model, const smd::ModbusRequest& request) {
  std::string text = smd::RequestKindName(request.kind);
  text += ' ' + std::to_string(request.address) + " [";
  for (std::size_t i = 0; i < request.values.size(); ++i) {
    if (i != 0) text += ',';
    const int address = request.address + static_cast<int>(i);
    text += std::to_string(request.kind == smd::RequestKind::kWriteBit ? model.coil(address)
                                                                       : model.reg(address));
  }
  return text + ']';
}

inline Json::Value SchemeConfig(int scheme) {
  Json::Value config;
  config["appSetting"]["b_mode"] = scheme;
  return config;
}

// A DeviceTest whose device can be replaced by a new one under a chosen
// alarm identifier scheme, so every case of a table starts from the same
// state.
class FreshDeviceTest : public DeviceTest {
 protected:
  void Renew(int scheme) {
    device_ = Plugin().CreateDevice();
    smd::DeviceAccess::Attach(*device_, &recorder_);
    Configure(1, SchemeConfig(scheme));
    model_ = sim::UnitModel();
    link_.set_tamper(nullptr);
    link_.clear_requests();
    recorder_.Clear();
  }
};

}  // namespace testing_support
