// ventorq-sim: the simulated air-conditioning unit as a stand-alone Modbus
// slave, on a pseudo-terminal (RTU) or a TCP port, until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "line_options.h"
#include "sim_options.h"
#include "simulated_unit.h"
#include "slave_server.h"

namespace {

constexpr char kName[] = "ventorq-sim";
constexpr int kMaxPort = 65535;
constexpr int kMaxRtuSlave = 247;  // 248..255 are reserved on a serial line

struct Endpoint {
  std::string host;
  int port = 0;
};

// HOST:PORT, split at the last colon; PORT 0 picks a free port.
Endpoint ParseHostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    throw CLI::ValidationError("--tcp", "expected HOST:PORT, got '" + text + "'");
  }
  Endpoint e{text.substr(0, colon), 0};
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(digits) > kMaxPort) {
    throw CLI::ValidationError("--tcp", "port must be 0..65535, got '" + digits + "'");
  }
  e.port = std::stoi(digits);
  return e;
}

std::string Format(const sim::LineOptions& line) {
  return std::to_string(line.baud) + " " + std::to_string(line.data_bits) + line.parity +
         std::to_string(line.stop_bits);
}

void PrintStats(const sim::ServerStats& s) {
  std::fprintf(
      stderr,
      "%s: %llu requests, %llu answers, %llu not answered, %llu bad CRC, "
      "%llu exceptions, %llu wrong echoes\n",
      kName, static_cast<unsigned long long>(s.requests),
      static_cast<unsigned long long>(s.answers), static_cast<unsigned long long>(s.no_answer),
      static_cast<unsigned long long>(s.bad_crc), static_cast<unsigned long long>(s.exceptions),
      static_cast<unsigned long long>(s.wrong_echo));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Simulated precision air-conditioning unit: a Modbus slave with the unit's coil and "
      "register map, values that move, alarms and injected faults. Runs until SIGINT or "
      "SIGTERM and prints its counts at exit.",
      kName};
  std::string tcp;
  std::string pty_link;
  sim::LineOptions line;
  std::string parity = "N";
  sim::SimOptions options;

  auto* tcp_option =
      app.add_option("--tcp", tcp, "Serve Modbus TCP on HOST:PORT (PORT 0: any free port)")
          ->type_name("HOST:PORT");
  app.add_option("--pty", pty_link,
                 "Serve Modbus RTU on a new pseudo-terminal; its device path is linked at LINK")
      ->type_name("LINK")
      ->excludes(tcp_option);
  sim::RequireSupportedBaud(
      app.add_option("--baud", line.baud, "Baud rate of the RTU line (default 9600)"));
  app.add_option("--parity", parity, "Parity: N, E or O (default N)")
      ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case));
  app.add_option("--data-bits", line.data_bits, "Data bits: 7 or 8 (default 8)")
      ->check(CLI::IsMember({7, 8}));
  app.add_option("--stop-bits", line.stop_bits, "Stop bits: 1 or 2 (default 1)")
      ->check(CLI::IsMember({1, 2}));
  app.add_option("--slave", line.slave, "Slave address on the RTU line (default 1)")
      ->check(CLI::Range(1, kMaxRtuSlave));
  sim::AddSimulationOptions(app, options);

  Endpoint endpoint;
  try {
    app.parse(argc, argv);
    if (tcp.empty() && pty_link.empty()) throw CLI::RequiredError("--tcp HOST:PORT or --pty LINK");
    if (!tcp.empty()) endpoint = ParseHostPort(tcp);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  line.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity[0])));

  // The server's thread inherits this mask, so the signals reach sigwait
  // below and nothing else.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sim::SimulatedUnit unit;
  for (int coil : options.alarms) unit.SetAlarm(coil, true);
  std::unique_ptr<sim::SlaveServer> server;
  try {
    if (!tcp.empty()) {
      server = sim::SlaveServer::OnTcp(unit, endpoint.host, endpoint.port, options.faults);
      std::fprintf(stderr, "%s: Modbus TCP on %s\n", kName, server->device_path().c_str());
      if (options.faults.line_rate) {
        std::fprintf(stderr, "%s: --line-rate has no effect on TCP\n", kName);
      }
    } else {
      server = sim::SlaveServer::OnPty(unit, line, options.faults, pty_link);
      std::fprintf(stderr, "%s: Modbus RTU slave %d on %s (linked at %s), %s\n", kName, line.slave,
                   server->device_path().c_str(), pty_link.c_str(), Format(line).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kName, e.what());
    return 1;
  }

  int received = 0;
  sigwait(&stop_signals, &received);
  const sim::ServerStats stats = server->stats();
  server.reset();
  PrintStats(stats);
  return 0;
}
