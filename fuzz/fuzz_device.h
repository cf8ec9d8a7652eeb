// A Ventorq device from the real ventorq.so, on the in-memory link, for the
// fuzz targets: it counts what the device hands the host.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime/device_access.h"
#include "host/runtime/device_observer.h"
#include "host/runtime/exchange_driver.h"
#include "host/runtime/plugin_library.h"
#include "sim/in_memory_link.h"
#include "sim/unit_model.h"

namespace fuzzing {

struct Counter : smd::DeviceObserver {
  std::vector<std::vector<unsigned char>> records;
  int checks = 0;
  void OnRecord(SMDVDevice&, int, const unsigned char* data, unsigned int len, bool) override {
    records.emplace_back(data, data + len);
  }
  void OnThresholdCheck(SMDVDevice&, const smd::ThresholdCheck&) override { ++checks; }
};

inline smd::PluginLibrary& Plugin() {
  static smd::PluginLibrary library(VENTORQ_PLUGIN_PATH);
  return library;
}

// The device's log lines would cost more than the code under test.
inline void SilenceStdout() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

struct Bench {
  Bench() : link(model), driver(link), device(Plugin().CreateDevice()) {
    smd::DeviceAccess::Attach(*device, &counter);
  }
  SPModbus& modbus() { return static_cast<SPModbus&>(*device); }

  sim::UnitModel model;
  sim::InMemoryLink link;
  smd::ExchangeDriver driver;
  Counter counter;
  std::unique_ptr<SMDSPDevice> device;
};

// Aborts with a message: libFuzzer keeps the input that broke an invariant.
inline void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzzing
