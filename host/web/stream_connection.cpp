#include "stream_connection.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace smd::web {

namespace {

// What the server asks of the source at most per call; an event is far
// smaller.
constexpr std::size_t kBlockSize = 4096;

}  // namespace

StreamConnection::StreamConnection(MHD_Connection* connection, std::unique_ptr<StreamSource> source,
                                   Freed freed)
    : connection_(connection), freed_(std::move(freed)), source_(std::move(source)) {}

StreamConnection::~StreamConnection() = default;

MHD_Response* StreamConnection::Respond(MHD_Connection* connection,
                                        std::unique_ptr<StreamSource> source, Freed freed,
                                        StreamConnection** made) {
  auto* stream = new StreamConnection(connection, std::move(source), std::move(freed));
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kBlockSize, &Read, stream, &Release);
  if (response == nullptr) {
    delete stream;
    return nullptr;
  }
  stream->source_->OnReady([stream] { stream->Wake(); });
  *made = stream;
  return response;
}

void StreamConnection::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!parked_) return;
    parked_ = false;
  }
  // Outside the lock: the connection stays suspended, so alive, until the
  // server takes this resumption on its own thread.
  MHD_resume_connection(connection_);
}

void StreamConnection::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  Wake();
}

ssize_t StreamConnection::Read(void* self, std::uint64_t, char* buffer, std::size_t max) {
  auto& stream = *static_cast<StreamConnection*>(self);
  std::lock_guard<std::mutex> lock(stream.mutex_);
  return stream.ReadLocked(buffer, max);
}

ssize_t StreamConnection::ReadLocked(char* buffer, std::size_t max) {
  while (pending_.empty() && !ended_) {
    if (finishing_) return MHD_CONTENT_READER_END_WITH_ERROR;
    switch (source_->Next(pending_)) {
      case StreamSource::Pull::kData:
        break;
      case StreamSource::Pull::kWait:
        if (!pending_.empty()) break;
        // Parked until Wake(). Under the lock: a ready call that came
        // after Next looked finds the stream parked and wakes it.
        parked_ = true;
        MHD_suspend_connection(connection_);
        return 0;
      case StreamSource::Pull::kEnd:
        ended_ = true;
        break;
      case StreamSource::Pull::kDrop:
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
  }
  if (pending_.empty()) return MHD_CONTENT_READER_END_OF_STREAM;
  const std::size_t size = std::min(max, pending_.size());
  std::memcpy(buffer, pending_.data(), size);
  pending_.erase(0, size);
  return static_cast<ssize_t>(size);
}

void StreamConnection::Release(void* self) {
  auto* stream = static_cast<StreamConnection*>(self);
  stream->freed_(stream);
  delete stream;
}

}  // namespace smd::web
