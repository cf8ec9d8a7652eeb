// A device of the built plug-in polling a simulated unit's registers over
// the in-memory link: how the tests, the fuzzers and the benchmarks put a
// device on a link, so that all of them exercise the device the same way.
// The plug-in file is the one harness::PluginPath() names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/runtime/device_access.h"
#include "host/runtime/device_observer.h"
#include "host/runtime/exchange_driver.h"
#include "host/runtime/plugin_library.h"
#include "sim/in_memory_link.h"
#include "sim/unit_model.h"
#include "tests/harness/plugin_path.h"

namespace harness {

// The plug-in, loaded once per process; every device dies before it.
inline smd::PluginLibrary& Plugin() {
  static const std::unique_ptr<smd::PluginLibrary> library = [] {
    std::string error;
    std::unique_ptr<smd::PluginLibrary> loaded = smd::PluginLibrary::Load(PluginPath(), error);
    if (loaded == nullptr) {
      std::fprintf(stderr, "cannot load the plug-in %s: %s\n", PluginPath().c_str(), error.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *library;
}

class DeviceOnLink {
 public:
  // `observer` hears what the device hands the host; none: the runtime
  // keeps it to itself.
  explicit DeviceOnLink(smd::DeviceObserver* observer = nullptr)
      : link(model), driver(link), device(Plugin().CreateDevice()) {
    Attach(observer);
  }
  ~DeviceOnLink() { smd::DeviceAccess::Attach(*device, nullptr); }
  DeviceOnLink(const DeviceOnLink&) = delete;
  DeviceOnLink& operator=(const DeviceOnLink&) = delete;

  void Attach(smd::DeviceObserver* observer) { smd::DeviceAccess::Attach(*device, observer); }
  SPModbus& modbus() const { return static_cast<SPModbus&>(*device); }

  // Host initialisation with a data id, then the device's own settings.
  bool Configure(unsigned int data_id, const Json::Value& config = Json::objectValue) {
    device->Init({}, data_id, config);
    return device->InitSetting(config);
  }

  sim::UnitModel model;
  sim::InMemoryLink link;
  smd::ExchangeDriver driver;
  std::unique_ptr<SMDSPDevice> device;
};

}  // namespace harness
