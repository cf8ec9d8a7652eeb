// Memory of devices held by one host process: resident size (VmRSS) and heap
// in use (malloc's own account) before the devices, after creating them,
// after their first round and after their first snapshot (code 801).
//
//   ventorq_memory            1, 100 and 1,000 devices, each count in a
//                             child process of its own
//   ventorq_memory COUNT      one count in this process
//
// All devices share one unit model and one in-memory link, as devices on one
// serial line share it; the model is allocated before the baseline.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "host/runtime/device_access.h"
#include "host/runtime/device_observer.h"
#include "host/runtime/exchange_driver.h"
#include "plugin_workload.h"
#include "quiet_stdout.h"
#include "sim/in_memory_link.h"
#include "sim/unit_model.h"

namespace {

constexpr int kCodeSnapshotText = 801;
constexpr int kDeviceCounts[] = {1, 100, 1000};
// A run that takes longer than this is reported as failed: the whole
// program is meant to finish in seconds.
constexpr std::chrono::seconds kTimeLimit(60);

struct Sample {
  long rss_kib;
  long long heap_bytes;
  unsigned long long allocations;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

Sample Take() {
  const struct mallinfo2 info = mallinfo2();
  return {ResidentKiB(), static_cast<long long>(info.uordblks + info.hblkhd),
          static_cast<unsigned long long>(bench::HeapSoFar().allocations)};
}

void Print(int count, const char* stage, const Sample& base, const Sample& now) {
  const double rss = static_cast<double>(now.rss_kib - base.rss_kib) * 1024.0;
  const double heap = static_cast<double>(now.heap_bytes - base.heap_bytes);
  const double allocations = static_cast<double>(now.allocations - base.allocations);
  std::printf(
      "devices=%-5d %-10s rss=%8ld KiB  +rss/device=%9.0f B  +heap/device=%9.0f B"
      "  allocations/device=%7.1f\n",
      count, stage, now.rss_kib, rss / count, heap / count, allocations / count);
}

int Measure(int count) {
  const auto start = std::chrono::steady_clock::now();
  bench::Plugin();
  auto model = std::make_unique<sim::UnitModel>();
  sim::InMemoryLink link(*model);
  smd::ExchangeDriver driver(link);
  std::vector<char> text(1 << 16);
  std::vector<std::unique_ptr<SMDSPDevice>> devices;
  std::vector<smd::DeviceObserver> observers(static_cast<std::size_t>(count));
  devices.reserve(static_cast<std::size_t>(count));
  bench::QuietStdout quiet;

  const Sample base = Take();
  for (int i = 0; i < count; ++i) {
    devices.push_back(bench::Plugin().CreateDevice());
    smd::DeviceAccess::Attach(*devices.back(), &observers[static_cast<std::size_t>(i)]);
    devices.back()->Init({}, static_cast<unsigned int>(i + 1), Json::objectValue);
    devices.back()->InitSetting(Json::objectValue);
  }
  const Sample created = Take();
  int completed = 0;
  for (auto& device : devices) {
    completed += driver.RunRound(static_cast<SPModbus&>(*device)) ? 1 : 0;
    link.clear_requests();
  }
  const Sample polled = Take();
  int snapshots = 0;
  for (auto& device : devices) {
    int len = 0;
    snapshots += device->DeviceIoControl(kCodeSnapshotText, nullptr, 0, text.data(),
                                         static_cast<int>(text.size()), len) == 0
                     ? 1
                     : 0;
  }
  const Sample shown = Take();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("devices=%-5d baseline   rss=%8ld KiB  heap=%lld B\n", count, base.rss_kib,
              base.heap_bytes);
  Print(count, "created", base, created);
  Print(count, "polled", base, polled);
  Print(count, "snapshot", base, shown);
  std::printf("devices=%-5d rounds=%d snapshots=%d elapsed=%.3f s\n", count, completed, snapshots,
              seconds);
  std::fflush(stdout);
  devices.clear();
  if (completed != count || snapshots != count) return 1;
  return seconds <= static_cast<double>(kTimeLimit.count()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return Measure(std::atoi(argv[1]));
  int failed = 0;
  for (int count : kDeviceCounts) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) _exit(Measure(count));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
