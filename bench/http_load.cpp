// Load on smdhost's HTTP API: CLIENTS connections at once for SECONDS, a
// third each on one unit's document, the metrics and the live event
// stream. Each request client asks again PACE_MS after it has its answer
// (0: at once), on a connection it keeps; each stream client holds
// /api/events open and counts what comes. At the end: per path the
// requests, the failures and the latency's median and 99th percentile.
//
//   smdhost_http_load HOST PORT UNIT CLIENTS SECONDS PACE_MS
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct PathLoad {
  std::string path;
  std::mutex mutex;
  std::vector<double> latencies_ms;
  std::uint64_t failures = 0;
  std::string first_failure;
};

void Ask(const std::string& host, int port, PathLoad& load, Clock::time_point end,
         std::chrono::milliseconds pace) {
  httplib::Client client(host, port);
  client.set_keep_alive(true);
  client.set_read_timeout(10, 0);
  std::vector<double> latencies;
  std::uint64_t failures = 0;
  std::string first_failure;
  while (Clock::now() < end) {
    const auto started = Clock::now();
    const httplib::Result result = client.Get(load.path.c_str());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!result || result->status != 200) {
      ++failures;
      if (first_failure.empty()) {
        first_failure = result ? "status " + std::to_string(result->status)
                               : httplib::to_string(result.error());
      }
      continue;
    }
    latencies.push_back(ms);
    std::this_thread::sleep_for(pace);
  }
  std::lock_guard<std::mutex> lock(load.mutex);
  load.latencies_ms.insert(load.latencies_ms.end(), latencies.begin(), latencies.end());
  load.failures += failures;
  if (load.first_failure.empty()) load.first_failure = first_failure;
}

struct StreamLoad {
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> ended_early{0};
};

void Listen(const std::string& host, int port, StreamLoad& load, Clock::time_point end) {
  httplib::Client client(host, port);
  client.set_read_timeout(30, 0);
  std::string pending;
  const httplib::Result result = client.Get("/api/events", [&](const char* data, std::size_t size) {
    pending.append(data, size);
    for (std::size_t at; (at = pending.find("\n\n")) != std::string::npos;) {
      if (pending.compare(0, 6, "event:") == 0) ++load.events;
      pending.erase(0, at + 2);
    }
    return Clock::now() < end;
  });
  // Ending it ourselves at the end is the one good way for a stream to end.
  if (Clock::now() < end) ++load.ended_early;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s HOST PORT UNIT CLIENTS SECONDS PACE_MS\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::string unit = argv[3];
  const int clients = std::atoi(argv[4]);
  const int seconds = std::atoi(argv[5]);
  const std::chrono::milliseconds pace(std::atoi(argv[6]));
  const auto end = Clock::now() + std::chrono::seconds(seconds);

  PathLoad unit_load, metrics_load;
  unit_load.path = "/api/units/" + unit;
  metrics_load.path = "/metrics";
  StreamLoad streams;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    switch (i % 3) {
      case 0:
        threads.emplace_back(Ask, host, port, std::ref(unit_load), end, pace);
        break;
      case 1:
        threads.emplace_back(Ask, host, port, std::ref(metrics_load), end, pace);
        break;
      default:
        threads.emplace_back(Listen, host, port, std::ref(streams), end);
        break;
    }
  }
  for (std::thread& thread : threads) thread.join();

  for (PathLoad* load : {&unit_load, &metrics_load}) {
    const std::size_t answered = load->latencies_ms.size();
    std::printf(
        "%-16s %8zu answered, %6llu failed, p50 %.2f ms, p99 %.2f ms%s%s\n", load->path.c_str(),
        answered, static_cast<unsigned long long>(load->failures),
        Percentile(load->latencies_ms, 0.50), Percentile(load->latencies_ms, 0.99),
        load->first_failure.empty() ? "" : ", first failure: ", load->first_failure.c_str());
  }
  std::printf("%-16s %8llu events, %llu streams ended early\n", "/api/events",
              static_cast<unsigned long long>(streams.events.load()),
              static_cast<unsigned long long>(streams.ended_early.load()));
  const bool failed = unit_load.failures + metrics_load.failures + streams.ended_early > 0;
  return failed ? 1 : 0;
}
