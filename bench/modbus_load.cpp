// Modbus TCP clients reading every unit's whole map, each at a steady rate,
// the way a SCADA polls its points: the load of bench/modbus_server_load.sh.
//
//   smdhost_modbus_load HOST PORT CLIENTS HZ UNITS SECONDS
//
// Each client is one connection on a thread of its own; HZ times a second
// it reads, for unit identifiers 1..UNITS, the input registers, the
// discrete inputs, the holding registers and the coils of the map (one
// request each), once every unit is served. Prints the requests, the failed ones, the requests
// served per second and the latency's median and 99th percentile; exits 1 when any request failed.
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The map's extent: smdhost --modbus-map csv.
constexpr int kInputRegisters = 35;
constexpr int kDiscreteInputs = 110;
constexpr int kHoldingRegisters = 2;
constexpr int kCoils = 1;

struct Tally {
  std::uint64_t requests = 0;
  std::uint64_t failed = 0;
  std::vector<double> latency_ms;
  std::map<std::string, std::uint64_t> why;  // libmodbus's words for each failure
};

// One request, timed; false when it failed.
template <typename Read>
void Timed(Tally& tally, Read read) {
  const Clock::time_point start = Clock::now();
  const bool ok = read() >= 0;
  tally.latency_ms.push_back(
      std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  ++tally.requests;
  if (!ok) {
    ++tally.failed;
    ++tally.why[modbus_strerror(errno)];
  }
}

void ReadUnit(modbus_t* ctx, int unit, Tally& tally) {
  std::uint16_t registers[kInputRegisters];
  std::uint8_t bits[kDiscreteInputs];
  modbus_set_slave(ctx, unit);
  Timed(tally, [&] { return modbus_read_input_registers(ctx, 0, kInputRegisters, registers); });
  Timed(tally, [&] { return modbus_read_input_bits(ctx, 0, kDiscreteInputs, bits); });
  Timed(tally, [&] { return modbus_read_registers(ctx, 0, kHoldingRegisters, registers); });
  Timed(tally, [&] { return modbus_read_bits(ctx, 0, kCoils, bits); });
}

Tally Client(const std::string& host, int port, double hz, int units, Clock::time_point end) {
  Tally tally;
  modbus_t* ctx = modbus_new_tcp(host.c_str(), port);
  if (ctx == nullptr || modbus_connect(ctx) != 0) {
    tally.requests = tally.failed = 1;
    if (ctx != nullptr) modbus_free(ctx);
    return tally;
  }
  modbus_set_response_timeout(ctx, 2, 0);
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
  for (Clock::time_point next = Clock::now(); next < end; next += period) {
    std::this_thread::sleep_until(next);
    for (int unit = 1; unit <= units; ++unit) ReadUnit(ctx, unit, tally);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return tally;
}

// Until every unit has completed a round, its values are answered with
// exception 0x0B, as a lost unit's: the load starts once each is served.
bool AwaitEveryUnit(const std::string& host, int port, int units, Clock::time_point limit) {
  modbus_t* ctx = modbus_new_tcp(host.c_str(), port);
  if (ctx == nullptr) return false;
  bool ready = false;
  while (!ready && Clock::now() < limit) {
    if (modbus_connect(ctx) == 0) {
      ready = true;
      std::uint16_t registers[kInputRegisters];
      for (int unit = 1; unit <= units && ready; ++unit) {
        modbus_set_slave(ctx, unit);
        ready = modbus_read_input_registers(ctx, 0, kInputRegisters, registers) >= 0;
      }
      modbus_close(ctx);
    }
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  modbus_free(ctx);
  return ready;
}

double Percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s HOST PORT CLIENTS HZ UNITS SECONDS\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const int clients = std::atoi(argv[3]);
  const double hz = std::atof(argv[4]);
  const int units = std::atoi(argv[5]);
  const double seconds = std::atof(argv[6]);
  if (!AwaitEveryUnit(host, port, units, Clock::now() + std::chrono::minutes(2))) {
    std::fprintf(stderr, "not every unit was served within 2 minutes\n");
    return 2;
  }
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

  std::mutex mutex;
  Tally all;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      Tally tally = Client(host, port, hz, units, end);
      std::lock_guard<std::mutex> lock(mutex);
      all.requests += tally.requests;
      all.failed += tally.failed;
      all.latency_ms.insert(all.latency_ms.end(), tally.latency_ms.begin(), tally.latency_ms.end());
      for (const auto& [why, count] : tally.why) all.why[why] += count;
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d clients x %.0f Hz x %d units: %llu requests, %llu failed, %.0f served/s\n",
              clients, hz, units, static_cast<unsigned long long>(all.requests),
              static_cast<unsigned long long>(all.failed), (all.requests - all.failed) / wall);
  std::printf("latency median %.2f ms, p99 %.2f ms, max %.2f ms\n", Percentile(all.latency_ms, 0.5),
              Percentile(all.latency_ms, 0.99), Percentile(all.latency_ms, 1.0));
  for (const auto& [why, count] : all.why) {
    std::printf("failed: %llu x %s\n", static_cast<unsigned long long>(count), why.c_str());
  }
  return all.failed == 0 ? 0 : 1;
}
