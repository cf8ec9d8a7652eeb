// What a person watching smdhost reads on standard error: one line per
// round, one per command, and the summary at exit.
#pragma once

#include <ostream>
#include <string>

#include "host/bus/round_report.h"
#include "host/device_calls/device_calls.h"
#include "host/unit_types/unit_type.h"
#include "modbus/link_settings.h"

namespace smd {

// A completed round: what the unit type shows of the record the round
// published (key readings, the unit's state, its active alarms by name);
// " | no snapshot" in their place when no unit type reads the record, or
// there is none.
std::string RoundLine(const RoundReport& report, const PublishedRecord* record);
// A failed round and the request that failed it.
std::string FailedRoundLine(const RoundReport& report, const std::string& failure);
// A unit's communication lost after `lost_after` failed rounds, or back.
std::string CommunicationLine(bool lost, int lost_after);
// A committed alarm transition of a unit.
std::string AlarmLine(const std::string& name, bool active);
// A command's outcome, with what its result means to the unit type when
// there is one.
std::string CommandLine(const std::string& command, const CommandOutcome& outcome,
                        const UnitType* type);
// Rounds, link counters and round times, in the manner of ping's summary.
std::string SummaryLine(const WorkerTotals& totals, const LinkCounters& counters);
// One unit's share of a bus's rounds, for a site's summary.
std::string UnitSummaryLine(const WorkerTotals& totals);

// Writes `label`, `line` and the line's break in one piece, so that lines
// other threads write to the same stream never cut into it.
void SayLine(std::ostream& console, const std::string& label, std::string line);

}  // namespace smd
