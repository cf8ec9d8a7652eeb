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
  // Throws std::runtime_error with the loader's message when the library
  // cannot be loaded or offers no get_providers.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  std::vector<std::shared_ptr<Provider>> Providers() const;
  // A new device from the first serial-device provider; throws
  // std::runtime_error when the library offers none.
  std::unique_ptr<SMDSPDevice> CreateDevice() const;

 private:
  using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();
  void* handle_;
  GetProviders get_providers_;
};

}  // namespace smd
