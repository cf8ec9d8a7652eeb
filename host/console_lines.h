// What a person watching smdhost reads on standard error: one line per
// round, one per command, and the summary at exit.
#pragma once

#include <string>

#include "client_requests.h"
#include "link_worker.h"
#include "modbus/libmodbus_link.h"

namespace smd {

// A completed round: the key temperatures and humidity, the unit's state and
// its active alarms by name, taken from the device's snapshot text.
std::string RoundLine(const RoundReport& report, const std::string& snapshot_text);
// A failed round and the request that failed it.
std::string FailedRoundLine(const RoundReport& report, const std::string& failure);
std::string CommandLine(const std::string& command, const CommandOutcome& outcome);
// Rounds, link counters and round times, in the manner of ping's summary.
std::string SummaryLine(const WorkerTotals& totals, const LinkCounters& counters);

}  // namespace smd
