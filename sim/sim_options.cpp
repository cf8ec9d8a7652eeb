#include "sim_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <string>

#include "unit_profile.h"

namespace sim {

namespace {

constexpr char kGroup[] = "Simulated unit";
constexpr int kMaxDelayMs = 60000;  // beyond any master's time-out; a typo, not a test

// The line speeds libmodbus (3.1.6) sets up: Linux's termios rates it has a
// case for. 50, 75, 134, 150, 200, 1800 and 2000000 have a termios constant
// but no case there, and libmodbus runs them, like any other number, at
// 9600 baud without a word.
constexpr int kSupportedBauds[] = {110,     300,     600,     1200,    2400,    4800,
                                   9600,    19200,   38400,   57600,   115200,  230400,
                                   460800,  500000,  576000,  921600,  1000000, 1152000,
                                   1500000, 2500000, 3000000, 3500000, 4000000};

std::string SupportedBaudList() {
  std::string list;
  for (const int baud : kSupportedBauds) {
    if (!list.empty()) list += ", ";
    list += std::to_string(baud);
  }
  return list;
}

bool IsSupportedBaud(const std::string& text) {
  int baud = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, baud);
  return parsed.ec == std::errc() && parsed.ptr == end &&
         std::find(std::begin(kSupportedBauds), std::end(kSupportedBauds), baud) !=
             std::end(kSupportedBauds);
}

// Hand-written: CLI11 has no decimal-only integer check.
std::string DecimalText(std::string& text, std::uint64_t max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return "'" + text + "' is not a decimal number";
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  if (parsed.ec != std::errc() || value > max) {
    return "'" + text + "' is larger than " + std::to_string(max);
  }
  text = std::to_string(value);  // without leading zeros, which CLI11 would read as octal
  return {};
}

void AddProbability(CLI::App& app, const std::string& name, double& target,
                    const std::string& help) {
  app.add_option(name, target, help + "; probability per request, 0..1 (default 0)")
      ->type_name("P")
      ->check(CLI::Range(0.0, 1.0))
      ->group(kGroup);
}

}  // namespace

CLI::Option* DecimalOnly(CLI::Option* option, std::uint64_t max) {
  return option->transform(
      CLI::Validator([max](std::string& text) { return DecimalText(text, max); }, ""));
}

CLI::Option* RequireSupportedBaud(CLI::Option* option) {
  return option->check(CLI::Validator(
      [](const std::string& text) -> std::string {
        if (IsSupportedBaud(text)) return {};
        return "'" + text + "' is no rate the serial driver supports; one of " +
               SupportedBaudList();
      },
      ""));
}

bool IsSupportedBaudRate(int baud) {
  return std::find(std::begin(kSupportedBauds), std::end(kSupportedBauds), baud) !=
         std::end(kSupportedBauds);
}

std::string SupportedBaudRates() { return SupportedBaudList(); }

void AddSimulationOptions(CLI::App& app, SimOptions& options) {
  FaultOptions& f = options.faults;
  AddProbability(app, "--fault-no-answer", f.no_answer,
                 "Ignore a request as if it never arrived: nothing written, no answer");
  AddProbability(app, "--fault-bad-crc", f.bad_crc,
                 "Carry out a request but corrupt its answer's CRC");
  AddProbability(app, "--fault-exception", f.exception,
                 "Answer with exception 4 (slave device failure) instead; nothing written");
  AddProbability(app, "--fault-wrong-echo", f.wrong_echo,
                 "Carry out a write but echo another value; reads are not affected");
  DecimalOnly(app.add_option("--fault-delay-ms", f.delay_ms,
                             "Hold every answer back this long (default 0)"),
              kMaxDelayMs)
      ->type_name("MS")
      ->check(CLI::Range(0, kMaxDelayMs))
      ->group(kGroup);
  app.add_flag("--line-rate", f.line_rate,
               "Send each answer only after the time request and answer take on a real line "
               "at the configured baud rate and character format (serial only)")
      ->group(kGroup);
  DecimalOnly(app.add_option("--seed", f.seed,
                             "Seed of the fault draws; equal seeds repeat a run's faults"),
              std::numeric_limits<std::uint32_t>::max())
      ->type_name("N")
      ->group(kGroup);
  DecimalOnly(app.add_option("--alarm", options.alarms,
                             "Raise this alarm coil at start (0..175); repeat for more alarms"),
              kFirstAlarmCoil + kAlarmCoilCount - 1)
      ->type_name("COIL")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Range(kFirstAlarmCoil, kFirstAlarmCoil + kAlarmCoilCount - 1))
      ->group(kGroup);
}

}  // namespace sim
