// A request and its answer as the API's routes see them, apart from the
// server that reads and writes them: the routes can be read and tested
// without a socket, and the server knows nothing of the site.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace smd::web {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;          // "GET"
  std::string path;            // decoded, without the query
  NameValues query;            // decoded, in the order given
  NameValues headers;          // as sent; names compare in any case
  std::string remote_address;  // "127.0.0.1", "::1"
  std::string body;            // empty until the whole body is in

  // The first header or parameter of that name; null when none.
  const std::string* Header(const std::string& name) const;
  const std::string* Param(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  NameValues headers;  // besides Content-Type
};

// The body of an event stream, produced as the site changes. The server
// pulls from it on its own thread and never waits inside it.
class StreamSource {
 public:
  enum class Pull {
    kData,  // something was appended to `out`
    kWait,  // nothing now; `ready` is called when there may be
    kEnd,   // the stream is finished (what was appended still goes out)
    kDrop,  // the client fell behind: its connection is cut
  };
  virtual ~StreamSource() = default;
  // Never blocks.
  virtual Pull Next(std::string& out) = 0;
  // Set once, before the first Next: called from any thread when Next may
  // have more, and never after the source is destroyed.
  virtual void OnReady(std::function<void()> ready) = 0;
};

// What the server is to do with a request whose head has arrived, decided
// before any of its body is read.
struct RoutePlan {
  enum class Kind {
    kAnswer,  // `answer` at once; a body is not read
    kInline,  // `run` on the server's own thread: quick, never waits
    kPooled,  // `run` on a serving thread: it may wait for a unit or the disk
    kStream,  // `answer` is the head, `stream` the body
  };
  Kind kind = Kind::kAnswer;
  HttpResponse answer;
  std::function<HttpResponse(const HttpRequest&)> run;
  std::unique_ptr<StreamSource> stream;
  std::size_t max_body = 0;  // bytes the body may hold; more is refused
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual RoutePlan Plan(const HttpRequest& head) = 0;
};

}  // namespace smd::web
