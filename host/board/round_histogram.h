// How long a unit's completed rounds took, counted into fixed buckets: what
// a metrics scraper turns into quantiles. A round at 9600 baud takes about
// 0.6 s; the buckets reach from a fast TCP unit to a slow line's retries.
#pragma once

#include <array>
#include <cstdint>

namespace smd {

inline constexpr std::array<double, 8> kRoundBucketsSeconds{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

struct RoundHistogram {
  // Rounds of at most each bucket's bound and above the one before; the
  // last counts those longer than every bound.
  std::array<std::uint64_t, kRoundBucketsSeconds.size() + 1> counts{};
  double sum_seconds = 0;

  void Add(double seconds) {
    std::size_t bucket = 0;
    while (bucket < kRoundBucketsSeconds.size() && seconds > kRoundBucketsSeconds[bucket]) ++bucket;
    ++counts[bucket];
    sum_seconds += seconds;
  }
};

}  // namespace smd
