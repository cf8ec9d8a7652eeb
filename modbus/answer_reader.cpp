/*
 * Cuts the received bytes into frames, asking CheckAnswerInto for a verdict on each, until one is
 * the answer, more bytes are needed or framing is lost. Take works straight on the caller's bytes
 * when nothing is held, and on buffer_ otherwise.
 */
#include "modbus/answer_reader.h"

#include <utility>

namespace smd {

AnswerReader::AnswerReader(SentRequest sent, std::optional<std::uint16_t> late_transaction)
    : sent_(std::move(sent)), late_transaction_(late_transaction) {}

void AnswerReader::Refuse(LinkErrorKind why) {
  if (first_rejection_ == LinkErrorKind::kNone) first_rejection_ = why;
}

void AnswerReader::Restart(const SentRequest& sent, std::optional<std::uint16_t> late_transaction) {
  sent_ = sent;
  late_transaction_ = late_transaction;
  buffer_.clear();
  frame_.clear();
  // Moved out before the reset below, so the vectors' capacity survives it.
  ModbusAnswer storage = std::move(answer_.answer);
  storage.bits.clear();
  storage.words.clear();
  answer_ = FrameCheck{};
  answer_.answer = std::move(storage);
  first_rejection_ = LinkErrorKind::kNone;
  trailing_ = 0;
}

void AnswerReader::Keep(const std::uint8_t* at, std::size_t left) {
  if (buffer_.empty()) {
    buffer_.assign(at, at + left);
  } else {
    // Here `at` points into buffer_ itself, so the tail is kept by erasing what precedes it;
    // assigning a vector from its own elements is not allowed.
    buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(left));
  }
}

// Frames are judged where they lie in what was just read; only the start
// of a frame still incomplete is kept for the next read.
AnswerReader::Step AnswerReader::Take(const std::uint8_t* bytes, std::size_t size) {
  const std::uint8_t* at = bytes;
  std::size_t left = size;
  if (!buffer_.empty()) {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    at = buffer_.data();
    left = buffer_.size();
  }
  while (left > 0) {
    FrameCheck check = CheckAnswerInto(sent_, at, left, answer_.answer);
    switch (check.verdict) {
      case Verdict::kIncomplete:
        Keep(at, left);
        return Step::kMore;
      case Verdict::kAnswer:
      case Verdict::kException:
        // Copied before buffer_ is cleared, as `at` may point into it.
        frame_.assign(at, at + check.length);
        trailing_ = left - check.length;
        buffer_.clear();
        // The values were decoded into answer_.answer; they move into `check` first, or the next
        // assignment would overwrite them.
        check.answer = std::move(answer_.answer);
        answer_ = std::move(check);
        return Step::kAnswered;
      case Verdict::kForeign: {
        const bool late =
            late_transaction_ && check.has_transaction && check.transaction == *late_transaction_;
        if (!late) Refuse(check.rejection);
        at += check.length;
        left -= check.length;
        break;
      }
      case Verdict::kBroken:
        Refuse(check.rejection);
        buffer_.clear();
        return Step::kResync;
    }
  }
  // Every byte belonged to a skipped frame, so nothing is carried over.
  buffer_.clear();
  return Step::kMore;
}

}  // namespace smd
