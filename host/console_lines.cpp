#include "console_lines.h"

#include <chrono>
#include <cstdio>

#include "sdk/json.h"

namespace smd {

namespace {

// Snapshot members shown per round. A set point sits beside its reading, so
// a set-point command shows its effect.
struct Reading {
  const char* label;
  const char* key;
  const char* set_point_key;  // null when it has none
  const char* unit;
};

constexpr Reading kReadings[] = {
    {"supply", "送风温度", nullptr, "°C"},
    {"return", "回风温度", "回风温度设定", "°C"},
    {"humidity", "回风湿度", "回风湿度设定", "%RH"},
};
constexpr char kUnitStateKey[] = "机组状态";
constexpr char kModeKey[] = "当前状态";
constexpr char kAlarmsKey[] = "AlertArray";

double Millis(WorkerClock::Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Number(const Json::Value& value) {
  return value.isNumeric() ? Fixed(value.asDouble()) : "?";
}

std::string Heading(const RoundReport& report) {
  return "round " + std::to_string(report.number) + (report.completed ? " ok " : " failed ") +
         Fixed(Millis(report.took)) + " ms, " + std::to_string(report.requests) + " requests";
}

std::string ActiveAlarms(const Json::Value& snapshot) {
  const Json::Value& alarms = snapshot[kAlarmsKey];
  std::string names;
  if (alarms.isObject()) {
    for (const std::string& name : alarms.getMemberNames()) {
      if (!alarms[name].asBool()) continue;
      if (!names.empty()) names += ", ";
      names += name;
    }
  }
  return names.empty() ? "none" : names;
}

}  // namespace

std::string RoundLine(const RoundReport& report, const std::string& snapshot_text) {
  std::string line = Heading(report);
  Json::Value snapshot;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* begin = snapshot_text.data();
  if (!reader->parse(begin, begin + snapshot_text.size(), &snapshot, nullptr) ||
      !snapshot.isObject()) {
    return line + " | no snapshot";
  }
  const char* separator = " | ";
  for (const Reading& reading : kReadings) {
    line += separator + std::string(reading.label) + " " + Number(snapshot[reading.key]) + " " +
            reading.unit;
    if (reading.set_point_key != nullptr) {
      line += " (set " + Number(snapshot[reading.set_point_key]) + ")";
    }
    separator = ", ";
  }
  line +=
      " | unit " + snapshot[kUnitStateKey].asString() + " (" + snapshot[kModeKey].asString() + ")";
  line += " | alarms: " + ActiveAlarms(snapshot);
  return line;
}

std::string FailedRoundLine(const RoundReport& report, const std::string& failure) {
  return Heading(report) + " | " + (failure.empty() ? "no record published" : failure);
}

std::string CommandLine(const std::string& command, const CommandOutcome& outcome) {
  std::string meaning = "not confirmed: nothing was written, or no echo came";
  if (outcome.result == 1) meaning = "confirmed";
  if (outcome.result == 3) {
    // The device fails a set point it would have to write wrapped at once,
    // without sending it: no echo was compared.
    meaning = outcome.requests == 0 ? "refused, nothing sent" : "failed: the unit's echo differs";
  }
  return "command " + command + ": rc " + std::to_string(outcome.rc) + ", out " +
         (outcome.out ? std::to_string(*outcome.out) : std::string("none")) + ", result " +
         std::to_string(outcome.result) + " (" + meaning + ")";
}

std::string SummaryLine(const WorkerTotals& totals, const LinkCounters& counters) {
  std::string line =
      std::to_string(totals.completed) + " rounds completed, " + std::to_string(totals.failed) +
      " failed, " + std::to_string(counters.requests) + " requests sent, " +
      std::to_string(counters.timeouts) + " timeouts, " + std::to_string(counters.crc_errors) +
      " CRC errors, " + std::to_string(counters.exceptions) + " exception responses, " +
      std::to_string(counters.bad_frames) + " bad frames, " +
      std::to_string(counters.connections_lost) + " connections lost, ";
  if (totals.completed == 0) return line + "no round time";
  const double mean = Millis(totals.completed_time) / static_cast<double>(totals.completed);
  return line + "round time mean " + Fixed(mean) + " ms, max " + Fixed(Millis(totals.longest)) +
         " ms";
}

}  // namespace smd
