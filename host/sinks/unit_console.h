// What a person reads of a unit's rounds on the console: its alarm
// transitions (on a site), its communication lost and back, and, when
// asked, a line per round.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "host/bus/lost_after.h"
#include "host/sinks/round_outcome.h"

namespace smd {

struct UnitConsoleSettings {
  // Put before every line: on a site, which unit speaks ("unit 4 (rs485-1
  // slave 2): "); empty for a single unit.
  std::string label;
  bool round_lines = true;  // a line per round
  // Every committed alarm transition of the device gets a line of its own
  // (a site, where the line per round is not always shown).
  bool alarm_lines = false;
  int lost_after = kDefaultLostAfter;  // said when communication is lost
};

class UnitConsole : public RoundSink {
 public:
  UnitConsole(UnitConsoleSettings settings, std::ostream& console)
      : settings_(std::move(settings)), console_(console) {}

  void OnRound(const RoundOutcome& outcome) override;

 private:
  const UnitConsoleSettings settings_;
  std::ostream& console_;
};

}  // namespace smd
