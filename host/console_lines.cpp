/*
 * Builds the one-line texts a person reads about rounds, commands and the totals at exit. Both
 * round lines share Heading; RoundLine then lets the unit type found for the record decode its
 * bytes into a ConsoleView and prints from that. Nothing is written out here: each function
 * returns its line without a line break.
 */
#include "console_lines.h"

#include <chrono>
#include <cstdio>

#include "host/unit_types/unit_type.h"

namespace smd {

namespace {

// Converts to fractional milliseconds, so a round of 1500 microseconds gives 1.5 and not 1.
double Millis(WorkerClock::Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string Fixed(double value) {
  char text[32];
  // Rounds to one decimal; snprintf cuts off what would not fit the buffer, so a huge value cannot
  // overrun it.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Heading(const RoundReport& report) {
  return "round " + std::to_string(report.number) + (report.completed ? " ok " : " failed ") +
         Fixed(Millis(report.took)) + " ms, " + std::to_string(report.requests) + " requests";
}

void AppendAlarms(const std::vector<std::string_view>& names, std::string& line) {
  if (names.empty()) {
    line += "none";
    return;
  }
  // Empty before the first name and a comma after it, which leaves no trailing separator.
  const char* separator = "";
  for (const std::string_view name : names) {
    line += separator;
    line += name;
    separator = ", ";
  }
}

}  // namespace

// `record` may be null. A null record, an unknown type and bytes the type cannot read all end in
// the same "no snapshot" line, with the heading kept.
std::string RoundLine(const RoundReport& report, const PublishedRecord* record) {
  std::string line = Heading(report);
  const UnitType* type = record != nullptr ? FindUnitType(record->type) : nullptr;
  ConsoleView view;
  // The order of the tests matters: `type` is null whenever `record` is, so neither is
  // dereferenced without a value.
  if (type == nullptr || !type->Read(record->bytes.data(), record->bytes.size(), view)) {
    return line + " | no snapshot";
  }
  const char* separator = " | ";
  for (const ConsoleReading& reading : view.readings) {
    line += separator;
    line += reading.label;
    line += ' ';
    line += Fixed(reading.value);
    line += ' ';
    line += reading.unit;
    // The set point is optional: a reading of 22.46 with set point 22 ends "22.5", its unit, "(set
    // 22.0)"; without one the brackets are left out.
    if (reading.set_point) {
      line += " (set ";
      line += Fixed(*reading.set_point);
      line += ')';
    }
    separator = ", ";
  }
  line += " | unit ";
  line += view.state;
  line += " (";
  line += view.mode;
  line += ") | alarms: ";
  AppendAlarms(view.active_alarms, line);
  return line;
}

std::string FailedRoundLine(const RoundReport& report, const std::string& failure) {
  // An empty `failure` means that no request is to blame, so the line says what is lacking
  // instead.
  return Heading(report) + " | " + (failure.empty() ? "no record published" : failure);
}

std::string CommandLine(const std::string& command, const CommandOutcome& outcome,
                        const UnitType* type) {
  std::string line = "command " + command + ": rc " + std::to_string(outcome.rc) + ", out " +
                     (outcome.out ? std::to_string(*outcome.out) : std::string("none")) +
                     ", result " + std::to_string(outcome.result);
  // Without a known type the raw numbers stand alone. The request count goes along with the result
  // because CommandMeaning takes both.
  if (type != nullptr) {
    line += " (";
    line += type->CommandMeaning(outcome.result, outcome.requests);
    line += ')';
  }
  return line;
}

std::string SummaryLine(const WorkerTotals& totals, const LinkCounters& counters) {
  std::string line =
      std::to_string(totals.completed) + " rounds completed, " + std::to_string(totals.failed) +
      " failed, " + std::to_string(counters.requests) + " requests sent, " +
      std::to_string(counters.timeouts) + " timeouts, " + std::to_string(counters.crc_errors) +
      " CRC errors, " + std::to_string(counters.exceptions) + " exception responses, " +
      std::to_string(counters.bad_frames) + " bad frames, " +
      std::to_string(counters.connections_lost) + " connections lost, ";
  // Returns before the division below, which would otherwise divide by zero when no round
  // completed.
  if (totals.completed == 0) return line + "no round time";
  // Failed rounds are not in the divisor: 300 ms over 4 completed rounds gives a mean of 75.0 ms,
  // however many failed.
  const double mean = Millis(totals.completed_time) / static_cast<double>(totals.completed);
  return line + "round time mean " + Fixed(mean) + " ms, max " + Fixed(Millis(totals.longest)) +
         " ms";
}

}  // namespace smd
