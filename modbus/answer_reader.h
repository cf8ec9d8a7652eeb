// Takes the bytes received while one request waits for its answer, frame by
// frame, and says what they are: the answer (or an exception response), frames
// to skip, or bytes that cannot be framed. No I/O: the link feeds it what it
// reads, and a fuzz target feeds it anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "modbus/modbus_frame.h"

namespace smd {

class AnswerReader {
 public:
  enum class Step {
    kMore,      // no answer yet; keep reading
    kAnswered,  // answer() is the answer or the exception response
    kResync,    // framing is lost: the caller drops what the line still holds
  };

  // `late_transaction`: over TCP, the transaction id of an earlier request
  // that failed; its answer may still come, and is skipped without counting
  // as a bad frame (the failure was counted already).
  AnswerReader(SentRequest sent, std::optional<std::uint16_t> late_transaction);
  // Starts over for another request, as a reader made anew would; its
  // buffers keep their storage, so that a link reusing one reader takes no
  // heap block per request.
  void Restart(const SentRequest& sent, std::optional<std::uint16_t> late_transaction);

  // Bytes just received. Not called again once the answer is there.
  Step Take(const std::uint8_t* bytes, std::size_t size);
  // Hands the answer's values over to `values`, taking its storage for the
  // next answer in exchange.
  void SwapValues(ModbusAnswer& values) { std::swap(answer_.answer, values); }

  const FrameCheck& answer() const { return answer_; }
  const std::vector<std::uint8_t>& answer_frame() const { return frame_; }
  // Why the first frame that was not the answer was refused; kNone if none
  // was. When no answer comes, that frame is why the request failed.
  LinkErrorKind first_rejection() const { return first_rejection_; }
  // Bytes read after the answer in the same read; they belong to no request.
  std::size_t trailing() const { return trailing_; }
  // Part of a frame is held, waiting for the rest.
  bool holds_partial() const { return !buffer_.empty(); }

 private:
  void Refuse(LinkErrorKind why);
  // Keeps the `left` bytes at `at` (the tail of what was taken, or of
  // buffer_) for the next Take.
  void Keep(const std::uint8_t* at, std::size_t left);

  SentRequest sent_;
  std::optional<std::uint16_t> late_transaction_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> frame_;
  FrameCheck answer_;
  LinkErrorKind first_rejection_ = LinkErrorKind::kNone;
  std::size_t trailing_ = 0;
};

}  // namespace smd
