// ventorq-sim: the simulated air-conditioning unit as a stand-alone Modbus
// slave, on a pseudo-terminal (RTU) or a TCP port, until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control_line.h"
#include "format_options.h"
#include "line_options.h"
#include "modbus/host_port.h"
#include "sim_options.h"
#include "simulated_line.h"
#include "slave_list.h"
#include "ventorq_build_facts.h"

namespace {

constexpr char kName[] = "ventorq-sim";
constexpr int kExitUsage = 2;

// `who`: "" for a line with one slave, else "slaves 1-4: " or "slave 3: ".
void PrintStats(const std::string& who, const sim::ServerStats& s) {
  std::fprintf(
      stderr,
      "%s: %s%llu requests, %llu answers, %llu not answered, %llu bad CRC, "
      "%llu exceptions, %llu wrong echoes\n",
      kName, who.c_str(), static_cast<unsigned long long>(s.requests),
      static_cast<unsigned long long>(s.answers), static_cast<unsigned long long>(s.no_answer),
      static_cast<unsigned long long>(s.bad_crc), static_cast<unsigned long long>(s.exceptions),
      static_cast<unsigned long long>(s.wrong_echo));
}

// Applies each command read from standard input to the units it names,
// until standard input ends.
void TakeControlLines(sim::SimulatedLine& units, const std::vector<int>& slaves) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string error;
    const std::optional<sim::ControlCommand> command = sim::ParseControlLine(line, error);
    if (!command) {
      std::fprintf(stderr, "%s: control: %s\n", kName, error.c_str());
      continue;
    }
    int applied = 0;
    for (std::size_t i = 0; i < slaves.size(); ++i) {
      if (command->slave && *command->slave != slaves[i]) continue;
      units.unit(i).SetAlarm(command->coil, command->active);
      ++applied;
    }
    if (applied == 0) {
      std::fprintf(stderr, "%s: control: no unit at slave %d\n", kName, *command->slave);
    } else {
      std::fprintf(stderr, "%s: control: alarm %d %s on %d unit%s\n", kName, command->coil,
                   command->active ? "raised" : "cleared", applied, applied == 1 ? "" : "s");
    }
  }
}

// What the command line asks for.
struct Settings {
  std::string tcp;
  std::string pty_link;
  std::string tcp_host;
  int tcp_port = 0;
  sim::LineOptions line;
  sim::SimOptions options;
  std::vector<int> slaves;  // --slaves; empty: the one unit as always
  bool control_stdin = false;
};

void DefineOptions(CLI::App& app, Settings& s, std::string& slave_list) {
  auto* tcp_option =
      app.add_option("--tcp", s.tcp, "Serve Modbus TCP on HOST:PORT (PORT 0: any free port)")
          ->type_name("HOST:PORT");
  app.add_option("--pty", s.pty_link,
                 "Serve Modbus RTU on a new pseudo-terminal; its device path is linked at LINK")
      ->type_name("LINK")
      ->excludes(tcp_option);
  sim::FormatOptionWording wording;
  wording.baud_help = "Baud rate of the RTU line";
  wording.parity_any_case = true;
  sim::AddCharacterFormatOptions(app, s.line.format, wording);
  auto* slave_option =
      sim::DecimalOnly(app.add_option("--slave", s.line.slave,
                                      "Slave address on the RTU line (default 1); over TCP one "
                                      "unit answers every unit id"),
                       smd::kMaxSlave)
          ->check(CLI::Range(smd::kMinSlave, smd::kMaxSlave));
  app.add_option("--slaves", slave_list,
                 "Serve a unit of its own (state, alarms, faults) at each of these addresses "
                 "on the one line or port (over TCP: unit ids; others get no answer): 1-8, "
                 "1,3,5 or a mix such as 1-4,9; decimal, each 1..247, none twice. Faults and "
                 "alarms apply to every unit; each further unit draws its faults from the next "
                 "seed")
      ->type_name("LIST")
      ->excludes(slave_option);
  sim::AddSimulationOptions(app, s.options);
  app.add_flag("--control-stdin", s.control_stdin,
               "Take commands on standard input while running, one a line: 'alarm COIL on|off' "
               "raises or clears an alarm coil (0..175) of every unit, 'alarm COIL on|off SLAVE' "
               "of the unit at SLAVE only; each is confirmed or refused on standard error");
}

// -1 when the run goes on; else the exit status (0 after --help).
int ReadCommandLine(int argc, char** argv, Settings& s) {
  CLI::App app{
      "Simulated precision air-conditioning unit: a Modbus slave with the unit's coil and "
      "register map, values that move, alarms and injected faults. Runs until SIGINT or "
      "SIGTERM and prints its counts at exit.",
      kName};
  std::string slave_list;
  DefineOptions(app, s, slave_list);
  app.set_version_flag("--version", std::string(kName) + " " + ventorq::kVersion,
                       "Print the version and exit");
  try {
    app.parse(argc, argv);
    if (s.tcp.empty() && s.pty_link.empty()) {
      throw CLI::RequiredError("--tcp HOST:PORT or --pty LINK");
    }
    std::string why;
    if (!s.tcp.empty() && !smd::ParseListenAddress(s.tcp, s.tcp_host, s.tcp_port, why)) {
      throw CLI::ValidationError("--tcp", "'" + s.tcp + "': " + why);
    }
    if (app.count("--slaves") > 0) {
      try {
        s.slaves = sim::ParseSlaveList(slave_list);
      } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError("--slaves", e.what());
      }
    }
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : kExitUsage;  // 0: --help, --version
  }
  return -1;
}

// Each unit draws its faults from a seed of its own, the next after the
// one before's.
std::vector<sim::SlaveSetup> SetupsOf(const Settings& s) {
  std::vector<sim::SlaveSetup> setups;
  for (std::size_t i = 0; i < s.slaves.size(); ++i) {
    sim::FaultOptions faults = s.options.faults;
    faults.seed += static_cast<std::uint32_t>(i);
    setups.push_back({s.slaves[i], faults, s.options.alarms});
  }
  return setups;
}

// The units served and said where; none (said) when they cannot be.
std::shared_ptr<sim::SimulatedLine> StartUnits(const Settings& s, bool one_unit) {
  const std::string list = one_unit ? "" : sim::SlaveListText(s.slaves);
  std::shared_ptr<sim::SimulatedLine> units;
  try {
    if (!s.tcp.empty()) {
      units = sim::SimulatedLine::OnTcp(SetupsOf(s), s.tcp_host, s.tcp_port);
      std::fprintf(stderr, "%s: Modbus TCP on %s%s\n", kName, units->server().device_path().c_str(),
                   one_unit ? "" : (", unit ids " + list).c_str());
      if (s.options.faults.line_rate) {
        std::fprintf(stderr, "%s: --line-rate has no effect on TCP\n", kName);
      }
    } else {
      units = sim::SimulatedLine::OnPty(SetupsOf(s), s.line, s.pty_link);
      const std::string who = one_unit ? "slave " + std::to_string(s.line.slave) : "slaves " + list;
      std::fprintf(stderr, "%s: Modbus RTU %s on %s (linked at %s), %s\n", kName, who.c_str(),
                   units->server().device_path().c_str(), s.pty_link.c_str(),
                   smd::FormatText(s.line.format).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kName, e.what());
    return nullptr;
  }
  return units;
}

// The counts at exit: the line's, and with --slaves each unit's that was
// asked anything, so that a run shows which were.
void StopAndPrintStats(sim::SimulatedLine& units, const std::vector<int>& slaves, bool one_unit) {
  const sim::ServerStats stats = units.server().stats();
  std::vector<sim::ServerStats> each;
  for (const int slave : slaves) each.push_back(units.server().stats(slave));
  units.StopServing();
  if (one_unit) {
    PrintStats("", stats);
    return;
  }
  PrintStats("slaves " + sim::SlaveListText(slaves) + ": ", stats);
  for (std::size_t i = 0; i < slaves.size(); ++i) {
    if (each[i].requests > 0) PrintStats("slave " + std::to_string(slaves[i]) + ": ", each[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  const int status = ReadCommandLine(argc, argv, settings);
  if (status >= 0) return status;

  // The server's thread inherits this mask, so the signals reach sigwait
  // below and nothing else.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Without --slaves, the one unit as always: at --slave on the RTU line,
  // at every unit id over TCP.
  const bool one_unit = settings.slaves.empty();
  if (one_unit) {
    settings.slaves.push_back(settings.tcp.empty() ? settings.line.slave : sim::kEveryUnitId);
  }
  // Shared with the control thread, which is never joined: the units stay
  // as long as it may still apply a line to them, past main's return.
  const std::shared_ptr<sim::SimulatedLine> units = StartUnits(settings, one_unit);
  if (!units) return 1;
  if (settings.control_stdin) {
    // Detached: a read of standard input cannot be interrupted, and the
    // process ends at the stop signal whether or not a line is under way.
    std::thread([units, slaves = settings.slaves] { TakeControlLines(*units, slaves); }).detach();
  }

  int received = 0;
  sigwait(&stop_signals, &received);
  StopAndPrintStats(*units, settings.slaves, one_unit);
  return 0;
}
