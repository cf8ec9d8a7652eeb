// The unit's run state as the unit reports it: whether it is switched on,
// whether it works now or stands by, and the modes it works in. A unit type
// reads it from the record its plug-in publishes every round (two words of
// it), so it costs next to nothing and needs no snapshot.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "sdk/json.h"

namespace smd {

enum class Power { kUnknown, kOff, kOn };
// "unknown", "off", "on".
const char* PowerName(Power power);

// One value of the unit's own state (on, off, starting, stopping ...).
struct UnitStateMeaning {
  const char* text;  // the unit's own words
  const char* word;  // in English: "running", "stopped", "preheating"
  Power power;
  // Its power says it all ("running" is on, "stopped" off): the words a
  // person reads leave it out.
  bool plain;
};

// One value of the unit's operating mode: the modes it combines, in English
// and in the order the unit names them; none while it stands by.
struct RunModeMeaning {
  const char* text;
  const char* word;                  // "humidifying and cooling", "standby"
  std::array<const char*, 2> modes;  // null past the last
};

// Points into the unit type's constant tables: copied and compared for
// the cost of two pointers. A value the tables do not hold is null.
struct RunState {
  const UnitStateMeaning* state = nullptr;
  const RunModeMeaning* mode = nullptr;

  Power power() const { return state ? state->power : Power::kUnknown; }
  // Switched on and working in some mode, rather than standing by.
  bool running() const { return power() == Power::kOn && mode != nullptr && mode->modes[0]; }
  // Running, and `mode` among the modes it works in.
  bool WorksIn(std::string_view mode) const;
  bool operator==(const RunState& other) const {
    return state == other.state && mode == other.mode;
  }
  bool operator!=(const RunState& other) const { return !(*this == other); }
};

// "off"; "on, cooling"; "on, standby"; "on, preheating, standby": the
// power, then the unit's state when it says more than on or off, then the
// mode while switched on.
std::string RunStateWords(const RunState& run);

// What clients read (the HTTP API and the MQTT state document alike):
// {"power": "on"|"off"|"unknown", "running": bool, "state": word|null,
//  "mode": word|null, "modes": [word, ...], "words": text,
//  "unitText": {"state": text|null, "mode": text|null}}.
Json::Value RunStateDocument(const RunState& run);

}  // namespace smd
