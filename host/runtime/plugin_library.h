// A device plug-in loaded into this process: its providers and a factory for
// its devices. Devices made here must be destroyed before the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/provider.h"
#include "sdk/smd_spdevice.h"

namespace smd {

class PluginLibrary {
 public:
  // The library at `path`; null with `error` set (the loader's message)
  // when it cannot be loaded, offers no get_providers, or no provider of
  // serial devices among them.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  std::vector<std::shared_ptr<Provider>> Providers() const;
  // A new device from the first serial-device provider, which Load made
  // sure there is.
  std::unique_ptr<SMDSPDevice> CreateDevice() const;

 private:
  using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();
  PluginLibrary(void* handle, GetProviders get_providers);
  std::shared_ptr<SMDSPDeviceProvider> DeviceProvider() const;

  void* handle_;
  GetProviders get_providers_;
};

}  // namespace smd
