// Heap allocations of this process, counted by the allocation functions that
// counting_allocator.cpp puts in place of the C library's and the C++
// library's. Linked into the benchmark programs only: the product and the
// tests keep the standard ones.
#pragma once

#include <cstdint>

namespace bench {

struct HeapCount {
  // Every block taken from the heap: malloc, calloc, realloc and the aligned
  // forms, so also each operator new (which calls malloc) and the texts
  // jsoncpp copies with malloc.
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;  // asked for by them
  // The part of `allocations` that came through operator new.
  std::uint64_t news = 0;
};

// Totals since the start of the process. The counters are process-wide and
// relaxed: read them around work done on one thread.
HeapCount HeapSoFar();

inline HeapCount operator-(const HeapCount& after, const HeapCount& before) {
  return {after.allocations - before.allocations, after.bytes - before.bytes,
          after.news - before.news};
}

}  // namespace bench
