// A Ventorq device from the real ventorq.so, on the in-memory link, for the
// fuzz targets: it counts what the device hands the host.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime/device_observer.h"
#include "tests/harness/device_on_link.h"

namespace fuzzing {

struct Counter : smd::DeviceObserver {
  std::vector<std::vector<unsigned char>> records;
  int checks = 0;
  void OnRecord(SMDVDevice&, int, const unsigned char* data, unsigned int len, bool) override {
    records.emplace_back(data, data + len);
  }
  void OnThresholdCheck(SMDVDevice&, const smd::ThresholdCheck&) override { ++checks; }
};

using harness::Plugin;

// The device's log lines would cost more than the code under test.
inline void SilenceStdout() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

struct Bench {
  Bench() { on_link.Attach(&counter); }
  SPModbus& modbus() { return on_link.modbus(); }

  Counter counter;  // outlives the device that reports to it
  harness::DeviceOnLink on_link;
  sim::UnitModel& model = on_link.model;
  sim::InMemoryLink& link = on_link.link;
  smd::ExchangeDriver& driver = on_link.driver;
  std::unique_ptr<SMDSPDevice>& device = on_link.device;
};

// Aborts with a message: libFuzzer keeps the input that broke an invariant.
inline void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzzing
