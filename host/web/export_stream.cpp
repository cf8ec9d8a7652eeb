#include "host/web/export_stream.h"

#include <utility>

#include "host/web/serving_pool.h"

namespace smd::web {

ExportStream::ExportStream(Producer producer)
    : producer_([this, producer = std::move(producer)] { Produce(producer); }) {}

ExportStream::~ExportStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  taken_.notify_all();
  producer_.join();
}

void ExportStream::Produce(const Producer& producer) {
  // As nice as a serving thread: a long export never delays a bus worker.
  LowerThisThreadOnce();
  const bool done = producer([this](std::string& piece) { return PutPiece(piece); });
  std::function<void()> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    failed_ = !done && !cancelled_;
    ready = ready_;
  }
  if (ready) ready();
}

bool ExportStream::PutPiece(std::string& piece) {
  std::function<void()> ready;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_.wait(lock, [this] { return cancelled_ || buffer_.size() < kExportBuffered; });
    if (cancelled_) return false;
    buffer_ += piece;
    ready = ready_;
  }
  piece.clear();
  // Outside the lock: the server's wake-up takes the stream's own lock.
  if (ready) ready();
  return true;
}

StreamSource::Pull ExportStream::Next(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!buffer_.empty()) {
    out += buffer_;
    buffer_.clear();
    taken_.notify_all();
    return Pull::kData;
  }
  if (!finished_) return Pull::kWait;
  return failed_ ? Pull::kDrop : Pull::kEnd;
}

void ExportStream::OnReady(std::function<void()> ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = std::move(ready);
}

}  // namespace smd::web
