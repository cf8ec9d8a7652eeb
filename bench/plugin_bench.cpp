// The plug-in's own cost per operation, with the host runtime on the
// in-memory link: time (Google Benchmark) and heap allocations (the counting
// operator new of this program), reported as counters per operation.
//
//   ventorq_bench [benchmark flags]            timed runs of every operation
//   ventorq_bench --op=NAME --iterations=N     runs one operation N times and
//                                              nothing else timed; for
//                                              instruction counts (callgrind.sh)
//   ventorq_bench --list-ops                   the operation names
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "counting_allocator.h"
#include "plugin_workload.h"
#include "quiet_stdout.h"

namespace {

// Runs before the measured loop, so first-time costs (the host's alarm
// states, the document's members, buffers reaching their size) stay out.
constexpr int kWarmUpRuns = 4;

const bench::Operation* FindOperation(const std::string& name) {
  for (const bench::Operation& op : bench::kOperations) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

void RunOperation(benchmark::State& state, const bench::Operation& op) {
  bench::QuietStdout quiet;
  bench::PluginWorkload workload(op.observe);
  const char* why = nullptr;
  if (!workload.Check(why)) {
    state.SkipWithError(why);
    return;
  }
  for (int i = 0; i < kWarmUpRuns; ++i) (workload.*op.run)();

  const bench::HeapCount before = bench::HeapSoFar();
  for (auto _ : state) (workload.*op.run)();
  const bench::HeapCount used = bench::HeapSoFar() - before;

  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(used.allocations), benchmark::Counter::kAvgIterations);
  state.counters["bytes/op"] =
      benchmark::Counter(static_cast<double>(used.bytes), benchmark::Counter::kAvgIterations);
  state.counters["news/op"] =
      benchmark::Counter(static_cast<double>(used.news), benchmark::Counter::kAvgIterations);
}

// The instruction-count driver's measured part; callgrind.sh collects
// costs inside this function only.
extern "C" __attribute__((noinline)) void ventorq_bench_measured(bench::PluginWorkload& workload,
                                                                 const bench::Operation& op,
                                                                 long iterations) {
  for (long i = 0; i < iterations; ++i) (workload.*op.run)();
}

int RunDriver(const std::string& name, long iterations) {
  const bench::Operation* op = FindOperation(name);
  if (op == nullptr || iterations < 0) {
    std::fprintf(stderr, "unknown operation or bad count: %s %ld\n", name.c_str(), iterations);
    return 2;
  }
  bench::HeapCount used;
  {
    bench::QuietStdout quiet;
    bench::PluginWorkload workload(op->observe);
    const char* why = nullptr;
    if (!workload.Check(why)) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), why);
      return 1;
    }
    for (int i = 0; i < kWarmUpRuns; ++i) (workload.*op->run)();
    const bench::HeapCount before = bench::HeapSoFar();
    ventorq_bench_measured(workload, *op, iterations);
    used = bench::HeapSoFar() - before;
  }
  std::printf("%s iterations=%ld allocations=%llu bytes=%llu news=%llu\n", name.c_str(), iterations,
              static_cast<unsigned long long>(used.allocations),
              static_cast<unsigned long long>(used.bytes),
              static_cast<unsigned long long>(used.news));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string op_name;
  long iterations = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--op=", 5) == 0) op_name = argv[i] + 5;
    if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
      iterations = std::strtol(argv[i] + 13, nullptr, 10);
    }
    if (std::strcmp(argv[i], "--list-ops") == 0) {
      for (const bench::Operation& op : bench::kOperations) std::printf("%s\n", op.name);
      return 0;
    }
  }
  if (!op_name.empty()) return RunDriver(op_name, iterations);

  for (const bench::Operation& op : bench::kOperations) {
    benchmark::RegisterBenchmark(op.name,
                                 [&op](benchmark::State& state) { RunOperation(state, op); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
