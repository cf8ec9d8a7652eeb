// A unit's snapshot text (the 801 document) read after a round, handed
// from the listener that read it to those after it in the same round.
// Building it costs the device as much as a round, so a round where a trend
// sample is due and a client watches the unit reads it once for both.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace smd {

class RoundSnapshot {
 public:
  // The listener that read it lends it for the rest of the round.
  void Lend(std::string text) { text_ = std::move(text); }
  // What was lent this round, taken; none when nobody before read it.
  std::optional<std::string> Take() { return std::exchange(text_, std::nullopt); }
  // The round is over: what it lent would be stale in the next.
  void EndRound() { text_.reset(); }

 private:
  std::optional<std::string> text_;
};

}  // namespace smd
