#include "modbus/answer_reader.h"

#include <utility>

namespace smd {

AnswerReader::AnswerReader(SentRequest sent, std::optional<std::uint16_t> late_transaction)
    : sent_(std::move(sent)), late_transaction_(late_transaction) {}

void AnswerReader::Refuse(LinkErrorKind why) {
  if (first_rejection_ == LinkErrorKind::kNone) first_rejection_ = why;
}

AnswerReader::Step AnswerReader::Take(const std::uint8_t* bytes, std::size_t size) {
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  while (!buffer_.empty()) {
    FrameCheck check = CheckAnswer(sent_, buffer_.data(), buffer_.size());
    switch (check.verdict) {
      case Verdict::kIncomplete:
        return Step::kMore;
      case Verdict::kAnswer:
      case Verdict::kException: {
        const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(check.length);
        frame_.assign(buffer_.begin(), end);
        trailing_ = buffer_.size() - check.length;
        buffer_.clear();
        answer_ = std::move(check);
        return Step::kAnswered;
      }
      case Verdict::kForeign: {
        const bool late =
            late_transaction_ && check.has_transaction && check.transaction == *late_transaction_;
        if (!late) Refuse(check.rejection);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(check.length));
        break;
      }
      case Verdict::kBroken:
        Refuse(check.rejection);
        buffer_.clear();
        return Step::kResync;
    }
  }
  return Step::kMore;
}

}  // namespace smd
