/*
 * Binds the simulator's options to a CLI11 app, so that parsing writes straight into the caller's
 * SimOptions, which must therefore outlive the parse. Probabilities are checked as numbers in
 * 0..1. Integer options first pass through a text transform that admits decimal digits only, and
 * CLI11 converts the text this leaves behind.
 */
#include "sim_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <limits>
#include <string>

#include "unit_profile.h"

namespace sim {

namespace {

constexpr char kGroup[] = "Simulated unit";
constexpr int kMaxDelayMs = 60000;  // beyond any master's time-out; a typo, not a test

// Hand-written: CLI11 has no decimal-only integer check.
std::string DecimalText(std::string& text, std::uint64_t max) {
  // Refusing every non-digit here also keeps out signs, blanks and an "0x" prefix, so overflow is
  // the only way from_chars can still fail.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return "'" + text + "' is not a decimal number";
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  // Digits past 64 bits leave `value` at 0, which would pass the bound, so the error code has to
  // be tested as well.
  if (parsed.ec != std::errc() || value > max) {
    return "'" + text + "' is larger than " + std::to_string(max);
  }
  text = std::to_string(value);  // without leading zeros, which CLI11 would read as octal
  // An empty result is how a CLI11 validator reports success; other text becomes the error
  // message.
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
  // This has to be transform(), not check(): the validator rewrites its argument, "007" to "7",
  // and check() would not pass the change on. `max` is captured by value because the validator
  // runs long after this call returns.
  return option->transform(
      CLI::Validator([max](std::string& text) { return DecimalText(text, max); }, ""));
}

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
  // One value per --alarm, with the repeats gathered: "--alarm 3 --alarm 7" gives {3, 7}. Without
  // expected(1) a vector option would also swallow the plain arguments after it.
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
