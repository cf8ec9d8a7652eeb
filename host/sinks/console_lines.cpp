/*
 * Builds the one-line texts for rounds, commands, alarms and summaries; SayLine alone writes to a
 * stream. Round lines, good or failed, share one heading. For a completed round, the record's type
 * selects a UnitType, which fills a ConsoleView whose readings, state, mode and alarms are then
 * appended in that order. The view kept per thread is the one piece of state that outlives a call.
 */
#include "host/sinks/console_lines.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "host/unit_types/unit_type.h"

namespace smd {

namespace {

double Millis(WorkerClock::Duration duration) {
  // The double representation keeps the fraction: 1500 microseconds give 1.5.
  return std::chrono::duration<double, std::milli>(duration).count();
}

// "%.1f", appended. std::to_chars formats as printf does in the C locale,
// at a fraction of snprintf's cost; every round line's heading has one.
void AppendFixed(double value, std::string& line) {
  // Holds 30 digits before the point of a positive value, plus the point and one decimal. A double
  // can have over 300 digits, and then to_chars reports an error instead of writing past the end.
  char text[32];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  if (end.ec == std::errc()) {
    line.append(text, end.ptr);
    return;
  }
  // A value of more digits than the buffer holds.
  const int length = std::snprintf(nullptr, 0, "%.1f", value);
  // The first snprintf only measures. The extra character is for the terminating null that the
  // second one writes, and the append leaves it out.
  std::string wide(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), "%.1f", value);
  line.append(wide.data(), static_cast<std::size_t>(length));
}

std::string Fixed(double value) {
  std::string text;
  AppendFixed(value, text);
  return text;
}

// Tenths as one decimal: 234 reads 23.4, -5 reads -0.5.
void AppendTenths(std::int64_t tenths, std::string& line) {
  if (tenths < 0) line += '-';
  // Negating in unsigned arithmetic also works for the smallest int64, whose positive counterpart
  // does not fit the signed type. The sign is written apart because -5 / 10 is 0 and would lose
  // it.
  const std::uint64_t magnitude =
      tenths < 0 ? 0 - static_cast<std::uint64_t>(tenths) : static_cast<std::uint64_t>(tenths);
  // The largest magnitude / 10 has 18 digits, so the conversion always fits and its error code
  // needs no check.
  char text[24];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, magnitude / 10);
  line.append(text, end.ptr);
  line += '.';
  line += static_cast<char>('0' + magnitude % 10);
}

// Room for a whole round line with a few alarms, so it is built without
// growing.
constexpr std::size_t kRoundLineRoom = 512;

void AppendHeading(const RoundReport& report, std::string& line) {
  line += "round ";
  line += std::to_string(report.number);
  line += report.completed ? " ok " : " failed ";
  AppendFixed(Millis(report.took), line);
  line += " ms, ";
  line += std::to_string(report.requests);
  line += " requests";
}

std::string Heading(const RoundReport& report) {
  std::string line;
  AppendHeading(report, line);
  return line;
}

void AppendAlarms(const std::vector<std::string_view>& names, std::string& line) {
  if (names.empty()) {
    line += "none";
    return;
  }
  // Empty before the first name and a comma after it, so two names read "a, b" with nothing
  // trailing.
  const char* separator = "";
  for (const std::string_view name : names) {
    line += separator;
    line += name;
    separator = ", ";
  }
}

}  // namespace

std::string RoundLine(const RoundReport& report, const PublishedRecord* record) {
  std::string line;
  line.reserve(kRoundLineRoom);
  AppendHeading(report, line);
  const UnitType* type = record != nullptr ? FindUnitType(record->type) : nullptr;
  // Kept per thread so that its vectors keep their capacity from round to
  // round; each worker formats its own devices' lines.
  thread_local ConsoleView view;
  // The null test comes first, so Read is called only on a type that was found. When Read returns
  // false, the view is not used and the heading stands with the "no snapshot" text.
  if (type == nullptr || !type->Read(record->bytes.data(), record->bytes.size(), view)) {
    return line + " | no snapshot";
  }
  // Opens the readings section, then becomes a comma inside the loop. A reading labelled T of 234
  // tenths in C, with a set point of 250, gives " | T 23.4 C (set 25.0)".
  const char* separator = " | ";
  for (const ConsoleReading& reading : view.readings) {
    line += separator;
    line += reading.label;
    line += ' ';
    AppendTenths(reading.tenths, line);
    line += ' ';
    line += reading.unit;
    if (reading.set_point_tenths) {
      line += " (set ";
      AppendTenths(*reading.set_point_tenths, line);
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
  // An empty failure text means no failed request was noted, so the line says that no record came.
  return Heading(report) + " | " + (failure.empty() ? "no record published" : failure);
}

std::string CommunicationLine(bool lost, int lost_after) {
  return lost ? "communication lost: " + std::to_string(lost_after) + " rounds in a row failed"
              : std::string("communication back");
}

std::string AlarmLine(const std::string& name, bool active) {
  return "alarm " + name + (active ? " raised" : " cleared");
}

std::string CommandLine(const std::string& command, const CommandOutcome& outcome,
                        const UnitType* type) {
  // A missing `out` prints as "none", which keeps it apart from an `out` of 0.
  std::string line = "command " + command + ": rc " + std::to_string(outcome.rc) + ", out " +
                     (outcome.out ? std::to_string(*outcome.out) : std::string("none")) +
                     ", result " + std::to_string(outcome.result);
  if (type != nullptr) {
    line += " (";
    line += type->CommandMeaning(outcome.result, outcome.requests);
    line += ')';
  }
  return line;
}

namespace {

std::string RoundTimes(const WorkerTotals& totals) {
  // Guards the division below. With 3 completed rounds taking 36 ms together, the mean reads 12.0
  // ms.
  if (totals.completed == 0) return "no round time";
  const double mean = Millis(totals.completed_time) / static_cast<double>(totals.completed);
  return "round time mean " + Fixed(mean) + " ms, max " + Fixed(Millis(totals.longest)) + " ms";
}

}  // namespace

std::string SummaryLine(const WorkerTotals& totals, const LinkCounters& counters) {
  return std::to_string(totals.completed) + " rounds completed, " + std::to_string(totals.failed) +
         " failed, " + std::to_string(counters.requests) + " requests sent, " +
         std::to_string(counters.timeouts) + " timeouts, " + std::to_string(counters.crc_errors) +
         " CRC errors, " + std::to_string(counters.exceptions) + " exception responses, " +
         std::to_string(counters.bad_frames) + " bad frames, " +
         std::to_string(counters.connections_lost) + " connections lost, " + RoundTimes(totals);
}

std::string UnitSummaryLine(const WorkerTotals& totals) {
  // Leaves out the link counters, which SummaryLine takes from a separate LinkCounters, and words
  // the round times the same way through RoundTimes.
  return std::to_string(totals.completed) + " rounds completed, " + std::to_string(totals.failed) +
         " failed, " + RoundTimes(totals);
}

// Works on its own copy of the line, so the label and the break join it before a single insertion.
// The flush makes the line appear at once even on a buffered stream.
void SayLine(std::ostream& console, const std::string& label, std::string line) {
  line.insert(0, label);
  line += '\n';
  console << line << std::flush;
}

}  // namespace smd
