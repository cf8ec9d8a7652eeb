// The plug-in's entry point: the one symbol the host looks up.
#include <memory>
#include <vector>

#include "device/ventorq.h"
#include "ventorq_provider.h"

SMDSPDevice* VentorqProvider::create() const { return new Ventorq(); }

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  std::shared_ptr<Provider> provider = std::make_shared<VentorqProvider>();
  providers.push_back(provider);
  return providers;
}
