#include "host/runtime/plugin_library.h"

#include <dlfcn.h>

namespace smd {

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
  // RTLD_NOW: a host symbol the plug-in needs and this process lacks is an
  // error here, not a crash at the first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = dlerror();
    return nullptr;
  }
  void* symbol = dlsym(handle, "get_providers");
  if (symbol == nullptr) {
    error = "no get_providers in " + path;
    dlclose(handle);
    return nullptr;
  }
  // Made before the check, so that the destructor closes the handle.
  std::unique_ptr<PluginLibrary> library(
      new PluginLibrary(handle, reinterpret_cast<GetProviders>(symbol)));
  if (library->DeviceProvider() == nullptr) {
    error = "the plug-in offers no device provider";
    return nullptr;
  }
  return library;
}

PluginLibrary::PluginLibrary(void* handle, GetProviders get_providers)
    : handle_(handle), get_providers_(get_providers) {}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

std::vector<std::shared_ptr<Provider>> PluginLibrary::Providers() const { return get_providers_(); }

std::shared_ptr<SMDSPDeviceProvider> PluginLibrary::DeviceProvider() const {
  for (const auto& provider : Providers()) {
    if (auto factory = std::dynamic_pointer_cast<SMDSPDeviceProvider>(provider)) return factory;
  }
  return nullptr;
}

std::unique_ptr<SMDSPDevice> PluginLibrary::CreateDevice() const {
  return std::unique_ptr<SMDSPDevice>(DeviceProvider()->create());
}

}  // namespace smd
