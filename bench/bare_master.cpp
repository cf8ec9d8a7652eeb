// The leanest Modbus RTU master a user could write instead of the host: the
// same 23 read requests of a poll round, in the same order, straight through
// libmodbus, with no plug-in, no host runtime, no events and no history. The
// end-to-end timing compares its rounds per second with smdhost's.
//
//   ventorq_bare_master DEVICE BAUD ROUNDS [--no-silence]
//   ventorq_bare_master --tcp HOST:PORT ROUNDS
//
// Between frames it keeps the 3.5-character silence of Modbus RTU (fixed
// 1.75 ms above 19200 baud), as the host does; --no-silence sends each
// request as soon as the answer before it has arrived. Over Modbus TCP there
// is no silence: each request goes out once the answer before it is in, as
// the host sends them.
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Read {
  bool coils;
  int address;
  int count;
};

// The poll round: the unit's blocks in the order the device asks for them.
constexpr Read kRound[] = {
    {true, 256, 12}, {false, 700, 2}, {false, 703, 1}, {false, 707, 4}, {false, 713, 1},
    {false, 810, 3}, {true, 0, 176},  {false, 0, 1},   {false, 11, 1},  {false, 1, 1},
    {false, 13, 1},  {false, 720, 8}, {false, 276, 1}, {false, 275, 1}, {false, 274, 1},
    {false, 628, 1}, {false, 604, 1}, {false, 400, 8}, {false, 730, 1}, {false, 624, 1},
    {false, 712, 1}, {false, 750, 1}, {false, 752, 1},
};
static_assert(sizeof kRound / sizeof kRound[0] == 23, "a round is 23 requests");

constexpr int kSlave = 1;
constexpr std::uint32_t kResponseTimeoutMs = 500;  // smdhost's default
// 8 data bits, no parity, 1 stop bit: 10 bits a character.
constexpr int kCharacterBits = 10;
constexpr int kFastLineBaud = 19200;
constexpr std::chrono::microseconds kFastLineSilence{1750};

std::chrono::microseconds Silence(int baud) {
  if (baud > kFastLineBaud) return kFastLineSilence;
  return std::chrono::microseconds(static_cast<std::int64_t>(3.5 * kCharacterBits * 1e6 / baud) +
                                   1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s DEVICE BAUD ROUNDS [--no-silence]\n       %s --tcp HOST:PORT ROUNDS\n",
                 argv[0], argv[0]);
    return 2;
  }
  const bool tcp = std::strcmp(argv[1], "--tcp") == 0;
  const int baud = tcp ? 0 : std::atoi(argv[2]);
  const long rounds = std::atol(argv[3]);
  const bool keep_silence = !tcp && !(argc > 4 && std::strcmp(argv[4], "--no-silence") == 0);

  modbus_t* ctx = nullptr;
  if (tcp) {
    const std::string endpoint = argv[2];
    const std::size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "expected HOST:PORT, got %s\n", argv[2]);
      return 2;
    }
    ctx =
        modbus_new_tcp(endpoint.substr(0, colon).c_str(), std::atoi(endpoint.c_str() + colon + 1));
  } else {
    ctx = modbus_new_rtu(argv[1], baud, 'N', 8, 1);
  }
  if (ctx == nullptr || modbus_set_slave(ctx, kSlave) == -1 || modbus_connect(ctx) == -1) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[tcp ? 2 : 1], modbus_strerror(errno));
    if (ctx != nullptr) modbus_free(ctx);
    return 1;
  }
  modbus_set_response_timeout(ctx, 0, kResponseTimeoutMs * 1000);

  std::uint8_t bits[176];
  std::uint16_t words[8];
  long failed = 0;
  const std::chrono::microseconds silence = tcp ? std::chrono::microseconds(0) : Silence(baud);
  auto last_received = std::chrono::steady_clock::now() - silence;
  const auto start = std::chrono::steady_clock::now();
  for (long round = 0; round < rounds; ++round) {
    bool ok = true;
    for (const Read& read : kRound) {
      if (keep_silence) std::this_thread::sleep_until(last_received + silence);
      const int rc = read.coils ? modbus_read_bits(ctx, read.address, read.count, bits)
                                : modbus_read_registers(ctx, read.address, read.count, words);
      last_received = std::chrono::steady_clock::now();
      if (rc != read.count) {
        ok = false;
        modbus_flush(ctx);
      }
    }
    if (!ok) ++failed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "bare master: %ld rounds, %ld failed, %.3f s, %.2f rounds/s, round time mean %.2f ms\n",
      rounds, failed, seconds, rounds / seconds, 1000.0 * seconds / rounds);
  modbus_close(ctx);
  modbus_free(ctx);
  return failed == 0 ? 0 : 1;
}
