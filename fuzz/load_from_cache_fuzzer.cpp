// Cached records come from outside (a file, another process): any bytes and
// any length. Only exactly one record's worth is taken, and taken whole.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_device.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kRecordSize = 281;
  constexpr std::size_t kStampOffset = 274;
  static fuzzing::Bench* bench = new fuzzing::Bench;
  bench->counter.records.clear();

  // The leading byte chooses the entry: the bytes overload, the string
  // overload, or a null pointer with the claimed length.
  const int entry = size > 0 ? data[0] % 3 : 0;
  const std::uint8_t* body = size > 0 ? data + 1 : data;
  const std::size_t length = size > 0 ? size - 1 : 0;
  bool loaded;
  if (entry == 0) {
    loaded = bench->device->LoadFromCache(body, static_cast<int>(length));
  } else if (entry == 1) {
    loaded = bench->device->LoadFromCache(std::string(reinterpret_cast<const char*>(body), length));
  } else {
    loaded = bench->device->LoadFromCache(nullptr, static_cast<int>(length));
  }

  const bool should_load = entry != 2 && length == kRecordSize;
  fuzzing::Require(loaded == should_load, "a cache is taken exactly when it is one record");
  fuzzing::Require(bench->counter.records.size() == (loaded ? 1u : 0u),
                   "a taken cache is published once, a refused one never");
  if (loaded) {
    const auto& record = bench->counter.records[0];
    fuzzing::Require(record.size() == kRecordSize, "the record keeps its size");
    fuzzing::Require(std::memcmp(record.data(), body, kStampOffset) == 0,
                     "everything but the time stamp comes from the cache");
  }
  return 0;
}
