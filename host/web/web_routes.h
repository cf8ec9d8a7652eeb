// The routes of the HTTP API (see README, "HTTP API") and what each
// answers, registered on an httplib server. The dashboard page and its
// files are open to all; reads of the site are open to this machine and
// need the bearer token from elsewhere; commands always need it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "access_rules.h"
#include "host/history_reader.h"
#include "host/site_actions.h"
#include "host/site_board.h"

namespace smd::web {

// Event streams open at once; one more is refused (503). Each holds a
// server thread while it is open: an open dashboard is one stream.
inline constexpr int kMaxEventStreams = 40;

class ApiRoutes {
 public:
  // `history` may be null (no history kept); each given object outlives
  // the server the routes are registered on.
  ApiRoutes(SiteBoard& board, SiteActions& actions, std::optional<BearerToken> token,
            HistoryReader* history, std::optional<std::string> chart_script);

  void Register(httplib::Server& server);

  // Waits until every event stream has sent its end, at most until
  // `deadline`; false when one is still open then. Once the board is
  // closed each stream ends on its next turn.
  bool AwaitStreamsEnded(std::chrono::steady_clock::time_point deadline) const;

 private:
  using Request = httplib::Request;
  using Response = httplib::Response;

  // False, with the refusal answered, unless the request may do `need`.
  bool Allowed(const Request& request, Response& response, Need need) const;
  // The unit a path names; nothing, with 404 answered, when none.
  std::optional<std::size_t> UnitOf(const std::string& segment, Response& response) const;

  void Site(const Request& request, Response& response);
  void Units(const Request& request, Response& response);
  void UnitDetail(const Request& request, Response& response);
  void Snapshot(const Request& request, Response& response);
  void Trend(const Request& request, Response& response);
  void Alarms(const Request& request, Response& response);
  void Events(const Request& request, Response& response);
  void Metrics(const Request& request, Response& response);
  void Command(const Request& request, Response& response);

  // The unit's board view with a snapshot, read now (bounded) when the
  // board has none yet.
  UnitView ViewWithSnapshot(std::size_t unit);

  SiteBoard& board_;
  SiteActions& actions_;
  const std::optional<BearerToken> token_;
  HistoryReader* history_;
  const std::optional<std::string> chart_script_;
  std::atomic<int> streams_{0};  // event streams open now
};

}  // namespace smd::web
