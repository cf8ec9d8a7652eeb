/*
 * Turns a decoded run state into text and JSON. The document embeds the same words that
 * RunStateWords gives, so both show one wording.
 */
#include "host/unit_types/run_state.h"

namespace smd {

const char* PowerName(Power power) {
  switch (power) {
    case Power::kOn:
      return "on";
    case Power::kOff:
      return "off";
    case Power::kUnknown:
      // Leaves the switch for the shared return, which also covers a value outside the
      // enumerators.
      break;
  }
  return "unknown";
}

bool RunState::WorksIn(std::string_view name) const {
  // Also guarantees that mode is non-null for the loop below.
  if (!running()) return false;
  for (const char* each : mode->modes) {
    if (each != nullptr && name == each) return true;
  }
  return false;
}

std::string RunStateWords(const RunState& run) {
  std::string words = PowerName(run.power());
  if (run.state != nullptr && !run.state->plain) words += std::string(", ") + run.state->word;
  // With a null state the power is unknown, so the result is just "unknown", even when the mode is
  // known.
  if (run.power() == Power::kOn) {
    words += ", ";
    words += run.mode != nullptr ? run.mode->word : "mode unknown";
  }
  return words;
}

Json::Value RunStateDocument(const RunState& run) {
  const auto text_or_null = [](const char* text) {
    return text != nullptr ? Json::Value(text) : Json::Value();
  };
  Json::Value document;
  document["power"] = PowerName(run.power());
  document["running"] = run.running();
  document["state"] = text_or_null(run.state ? run.state->word : nullptr);
  document["mode"] = text_or_null(run.mode ? run.mode->word : nullptr);
  // Made an array up front, so that without a mode clients get [] rather than null.
  Json::Value& modes = document["modes"] = Json::Value(Json::arrayValue);
  // Doesn't depend on power: modes can be listed while "running" is false.
  if (run.mode != nullptr) {
    for (const char* mode : run.mode->modes) {
      if (mode != nullptr) modes.append(mode);
    }
  }
  document["words"] = RunStateWords(run);
  Json::Value& unit_text = document["unitText"];
  unit_text["state"] = text_or_null(run.state ? run.state->text : nullptr);
  unit_text["mode"] = text_or_null(run.mode ? run.mode->text : nullptr);
  return document;
}

}  // namespace smd
