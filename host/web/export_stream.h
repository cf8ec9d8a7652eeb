// A long answer made on a thread of its own and sent as it is made: the
// producer appends its text a piece at a time and waits while the client
// has not taken what is made (at most kExportBuffered bytes), so a slow
// client holds neither the server's event loop nor the whole answer in
// memory. The server pulls from it as it pulls an event stream.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/web/http_exchange.h"

namespace smd::web {

// What the producer may have made ahead of the client.
inline constexpr std::size_t kExportBuffered = 256 * 1024;

class ExportStream : public StreamSource {
 public:
  // Hands the producer's text on; false once the client is gone (the
  // producer then stops). Waits while the buffer is full.
  using Put = std::function<bool(std::string& piece)>;
  // Makes the whole answer through `put`; false when it failed part way
  // (the connection is then cut, so the client sees an incomplete answer,
  // never a short one that looks whole).
  using Producer = std::function<bool(const Put& put)>;

  // The producer starts at once, on its own thread.
  explicit ExportStream(Producer producer);
  ~ExportStream() override;  // stops the producer and waits for it

  Pull Next(std::string& out) override;
  void OnReady(std::function<void()> ready) override;

 private:
  bool PutPiece(std::string& piece);
  void Produce(const Producer& producer);

  std::mutex mutex_;
  std::condition_variable taken_;
  std::string buffer_;
  bool finished_ = false;
  bool failed_ = false;
  bool cancelled_ = false;
  std::function<void()> ready_;
  std::thread producer_;  // last: started once the rest is made
};

}  // namespace smd::web
