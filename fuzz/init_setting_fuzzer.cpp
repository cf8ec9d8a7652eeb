// A device's configuration is whatever JSON the integrator wrote. Settings
// must never throw, and the alarm check that follows reports either every
// point or none.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_device.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value config;
  const char* text = reinterpret_cast<const char*>(data);
  try {
    if (!reader->parse(text, text + size, &config, nullptr)) return 0;
  } catch (const Json::Exception&) {
    return 0;  // nesting beyond jsoncpp's limit: no configuration at all
  }

  fuzzing::Bench bench;
  bench.device->Init({}, 5, config);
  try {
    bench.device->InitSetting(config);
  } catch (...) {
    fuzzing::Require(false, "InitSetting never throws");
  }
  fuzzing::Require(bench.driver.RunRound(bench.modbus()), "a round completes after any settings");
  fuzzing::Require(bench.counter.checks == 0 || bench.counter.checks == 110,
                   "the alarm check reports every point or none");
  fuzzing::Require(bench.counter.records.at(0).size() == 281, "the record keeps its size");
  fuzzing::Require(bench.counter.records[0][0] == 5, "the data id reaches the record");
  return 0;
}
