#include "host/runtime/plugin_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace smd {

PluginLibrary::PluginLibrary(const std::string& path) : handle_(nullptr), get_providers_(nullptr) {
  // RTLD_NOW: a host symbol the plug-in needs and this process lacks is an
  // error here, not a crash at the first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(dlerror());
  void* symbol = dlsym(handle_, "get_providers");
  if (symbol == nullptr) {
    const std::string message = "no get_providers in " + path;
    dlclose(handle_);
    throw std::runtime_error(message);
  }
  get_providers_ = reinterpret_cast<GetProviders>(symbol);
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

std::vector<std::shared_ptr<Provider>> PluginLibrary::Providers() const { return get_providers_(); }

std::unique_ptr<SMDSPDevice> PluginLibrary::CreateDevice() const {
  for (const auto& provider : Providers()) {
    if (auto factory = std::dynamic_pointer_cast<SMDSPDeviceProvider>(provider)) {
      return std::unique_ptr<SMDSPDevice>(factory->create());
    }
  }
  throw std::runtime_error("the plug-in offers no device provider");
}

}  // namespace smd
