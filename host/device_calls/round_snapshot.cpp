/*
 * Asks the device for its snapshot at most once per round in each form and keeps the answer for
 * later readers. The live document is preferred, with parsing the text as the fallback. EndRound
 * has to run between rounds, or old values would be served again.
 */
#include "host/device_calls/round_snapshot.h"

#include "host/device_calls/device_calls.h"
#include "host/device_calls/trend_values.h"

namespace smd {

const Json::Value* RoundSnapshot::Document() {
  // A flag of its own, because a null document is an answer too: a device that has none is not
  // asked again.
  if (document_asked_) return document_;
  document_asked_ = true;
  document_ = QuerySnapshotDocument(device_);
  if (document_ != nullptr) return document_;
  const std::optional<std::string>& text = Text();
  // Here the pointer leads to this object's own `parsed_`, which EndRound clears, so callers must
  // not keep it beyond the round.
  if (text && ParseSnapshotText(*text, parsed_)) document_ = &parsed_;
  return document_;
}

const std::optional<std::string>& RoundSnapshot::Text() {
  if (!text_asked_) {
    text_asked_ = true;
    text_ = QuerySnapshotText(device_);
  }
  return text_;
}

void RoundSnapshot::EndRound() {
  // Most rounds read nothing: they pay for nothing here either.
  if (!document_asked_ && !text_asked_) return;
  // Both flags are cleared along with the values, so the next reader asks the device afresh.
  document_asked_ = false;
  document_ = nullptr;
  parsed_ = Json::Value();
  text_asked_ = false;
  text_.reset();
}

}  // namespace smd
