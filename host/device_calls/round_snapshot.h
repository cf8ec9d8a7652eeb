// What one round reads of a unit's snapshot, for every sink that hears the
// round (the trend sampler, the board's publisher, the events file): the
// device is asked for its document and for its text at most once a round
// each, by whichever sink asks first.
//
// Values are read from the device's live document (code 803). Building the
// 801 text and parsing it back cost some 3.3 million instructions, more
// than ten times the document's rebuild; the text is asked for only where
// it is shown (a client reading the snapshot, the events file). A device
// that hands out no document gives its text, parsed once.
#pragma once

#include <optional>
#include <string>

#include "sdk/json.h"
#include "sdk/sp_modbus.h"

namespace smd {

class RoundSnapshot {
 public:
  explicit RoundSnapshot(SPModbus& device) : device_(device) {}
  RoundSnapshot(const RoundSnapshot&) = delete;
  RoundSnapshot& operator=(const RoundSnapshot&) = delete;

  // The snapshot document; null when the device gives neither a document
  // nor a text that is JSON. Valid until EndRound() and no later: the
  // device rebuilds its document after a newer round.
  const Json::Value* Document();
  // The snapshot text exactly as the device returns it; none when it
  // refuses.
  const std::optional<std::string>& Text();
  // The round is over: what it read would be stale in the next.
  void EndRound();

 private:
  SPModbus& device_;
  bool document_asked_ = false;
  const Json::Value* document_ = nullptr;
  Json::Value parsed_;  // from the text, for a device that hands out no document
  bool text_asked_ = false;
  std::optional<std::string> text_;
};

}  // namespace smd
