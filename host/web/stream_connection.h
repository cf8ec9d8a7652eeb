// One event stream as the server sends it: the body of a response that
// pulls from a StreamSource. While the source has nothing the connection
// is parked (suspended), costing the event loop nothing, and the source's
// ready call brings it back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http_exchange.h"

struct MHD_Connection;
struct MHD_Response;

namespace smd::web {

class StreamConnection {
 public:
  // Called once the server has let go of the stream, just before it is
  // deleted.
  using Freed = std::function<void(StreamConnection*)>;

  // A response whose body is `source`, on `connection`; the response owns
  // the stream. Null when the server cannot make one.
  static MHD_Response* Respond(MHD_Connection* connection, std::unique_ptr<StreamSource> source,
                               Freed freed, StreamConnection** made);

  // From any thread: the source may have more, or it is time to look.
  void Wake();
  // No more parking: the stream ends at its next turn whatever its source
  // says, so that nothing stays suspended when the server stops.
  void Finish();

 private:
  StreamConnection(MHD_Connection* connection, std::unique_ptr<StreamSource> source, Freed freed);
  ~StreamConnection();

  static ssize_t Read(void* self, std::uint64_t position, char* buffer, std::size_t max);
  static void Release(void* self);
  ssize_t ReadLocked(char* buffer, std::size_t max);

  MHD_Connection* const connection_;
  const Freed freed_;
  std::mutex mutex_;
  bool parked_ = false;
  bool finishing_ = false;
  bool ended_ = false;   // the source has ended: what is pending is the last
  std::string pending_;  // taken from the source, not yet sent
  // Last: destroyed first, so that no ready call comes after the rest is
  // gone.
  std::unique_ptr<StreamSource> source_;
};

}  // namespace smd::web
