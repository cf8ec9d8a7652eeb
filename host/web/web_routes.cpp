#include "web_routes.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "api_json.h"
#include "dashboard_page.h"
#include "event_stream.h"
#include "host/local_time.h"
#include "host/unit_types/unit_type.h"
#include "metrics_text.h"
#include "request_parsing.h"

namespace smd::web {

namespace {

using namespace std::chrono_literals;

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kHtmlType[] = "text/html; charset=utf-8";
constexpr char kScriptType[] = "text/javascript; charset=utf-8";
constexpr char kCommandMediaType[] = "application/json";

// A command is answered once its echo is processed; a unit that takes
// longer is not answering as it should.
constexpr std::chrono::milliseconds kCommandLimit = 10s;
// A snapshot waits behind at most the round under way.
constexpr std::chrono::milliseconds kSnapshotLimit = 5s;
// Points and transitions one answer carries at most, the oldest first.
constexpr std::size_t kMaxHistoryRows = 10000;

// Paths: a unit by its data id, and what hangs below it.
constexpr char kUnitPath[] = R"(/api/units/([^/]+))";
constexpr char kSnapshotPath[] = R"(/api/units/([^/]+)/snapshot)";
constexpr char kTrendPath[] = R"(/api/units/([^/]+)/trend)";
constexpr char kAlarmsPath[] = R"(/api/units/([^/]+)/alarms)";
constexpr char kCommandsPath[] = R"(/api/units/([^/]+)/commands)";
constexpr const char* kReadPaths[] = {"/",           "/static/chart.min.js",
                                      "/api/site",   "/api/units",
                                      kUnitPath,     kSnapshotPath,
                                      kTrendPath,    kAlarmsPath,
                                      "/api/events", "/metrics"};

void Answer(httplib::Response& response, int status, const std::string& error) {
  response.status = status;
  response.set_content(ErrorText(error), kJsonType);
}

void AnswerJson(httplib::Response& response, const Json::Value& document) {
  response.set_content(JsonText(document), kJsonType);
}

// The media type before any parameter ("application/json; charset=utf-8"),
// in any case.
bool IsJsonBody(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return strcasecmp(type.c_str(), kCommandMediaType) == 0;
}

const std::string* Parameter(const httplib::Request& request, const char* name,
                             std::string& value) {
  if (!request.has_param(name)) return nullptr;
  value = request.get_param_value(name);
  return &value;
}

std::optional<TimeSpan> SpanOf(const httplib::Request& request, std::string& error) {
  std::string from, to;
  return ParseTimeSpan(Parameter(request, "from", from), Parameter(request, "to", to),
                       WallNow().epoch, error);
}

// The other methods on a known path.
void RefuseOthers(httplib::Server& server, const char* path, bool reads) {
  const auto refuse = [reads](const httplib::Request&, httplib::Response& response) {
    response.set_header("Allow", reads ? "GET, HEAD" : "POST");
    Answer(response, 405, reads ? "only GET is served here" : "only POST is served here");
  };
  if (reads) server.Post(path, refuse);
  if (!reads) server.Get(path, refuse);
  server.Put(path, refuse);
  server.Patch(path, refuse);
  server.Delete(path, refuse);
  server.Options(path, refuse);
}

}  // namespace

ApiRoutes::ApiRoutes(SiteBoard& board, SiteActions& actions, std::optional<BearerToken> token,
                     HistoryReader* history, std::optional<std::string> chart_script)
    : board_(board),
      actions_(actions),
      token_(std::move(token)),
      history_(history),
      chart_script_(std::move(chart_script)) {}

void ApiRoutes::Register(httplib::Server& server) {
  const auto route = [this](void (ApiRoutes::*handler)(const Request&, Response&)) {
    return [this, handler](const Request& request, Response& response) {
      (this->*handler)(request, response);
    };
  };
  // The page and its files hold no site data: anyone may load them. The
  // page then asks for the token when the host refuses it the reads.
  server.Get("/", [](const Request&, Response& response) {
    response.set_content(std::string(DashboardPage()), kHtmlType);
  });
  for (const DashboardFile& file : DashboardStaticFiles()) {
    server.Get(file.path, [&file](const Request&, Response& response) {
      response.set_content(file.bytes.data(), file.bytes.size(), std::string(file.content_type));
    });
    RefuseOthers(server, file.path.c_str(), true);
  }
  server.Get("/static/chart.min.js", [this](const Request&, Response& response) {
    if (!chart_script_) return Answer(response, 404, "Chart.js is not installed on this host");
    response.set_content(*chart_script_, kScriptType);
  });
  server.Get("/api/site", route(&ApiRoutes::Site));
  server.Get("/api/units", route(&ApiRoutes::Units));
  server.Get(kUnitPath, route(&ApiRoutes::UnitDetail));
  server.Get(kSnapshotPath, route(&ApiRoutes::Snapshot));
  server.Get(kTrendPath, route(&ApiRoutes::Trend));
  server.Get(kAlarmsPath, route(&ApiRoutes::Alarms));
  server.Get("/api/events", route(&ApiRoutes::Events));
  server.Get("/metrics", route(&ApiRoutes::Metrics));
  server.Post(kCommandsPath, route(&ApiRoutes::Command));
  for (const char* path : kReadPaths) RefuseOthers(server, path, true);
  RefuseOthers(server, kCommandsPath, false);
}

bool ApiRoutes::Allowed(const Request& request, Response& response, Need need) const {
  switch (Decide(need, request.remote_addr, request.get_header_value("Authorization"), token_)) {
    case Verdict::kAllowed:
      return true;
    case Verdict::kForbidden:
      Answer(response, 403, "commands are off: no token file is configured");
      return false;
    case Verdict::kUnauthorized:
      break;
  }
  response.set_header("WWW-Authenticate", "Bearer");
  Answer(response, 401, "a valid bearer token is needed");
  return false;
}

std::optional<std::size_t> ApiRoutes::UnitOf(const std::string& segment, Response& response) const {
  const std::optional<std::uint32_t> data_id = ParseDataId(segment);
  const std::optional<std::size_t> unit = data_id ? board_.IndexOf(*data_id) : std::nullopt;
  if (!unit) Answer(response, 404, "no unit with the data id " + segment.substr(0, 32));
  return unit;
}

UnitView ApiRoutes::ViewWithSnapshot(std::size_t unit) {
  board_.MarkRead(unit, SiteBoard::Clock::now());
  UnitView view = board_.Unit(unit, true);
  if (view.snapshot) return view;
  // Read by the unit's worker between rounds; this thread never calls
  // into a device.
  if (actions_.ReadSnapshot(view.place.data_id, kSnapshotLimit) == SiteActions::Reply::kDone) {
    view = board_.Unit(unit, true);
  }
  return view;
}

void ApiRoutes::Site(const Request& request, Response& response) {
  if (Allowed(request, response, Need::kRead)) AnswerJson(response, SiteDocument(board_));
}

void ApiRoutes::Units(const Request& request, Response& response) {
  if (!Allowed(request, response, Need::kRead)) return;
  const auto now = SiteBoard::Clock::now();
  Json::Value list(Json::arrayValue);
  for (std::size_t unit = 0; unit < board_.unit_count(); ++unit) {
    // A client that lists the units' values wants them fresh.
    board_.MarkRead(unit, now);
    list.append(UnitSummary(board_, board_.Unit(unit, false)));
  }
  AnswerJson(response, list);
}

void ApiRoutes::UnitDetail(const Request& request, Response& response) {
  if (!Allowed(request, response, Need::kRead)) return;
  if (const auto unit = UnitOf(request.matches[1], response)) {
    AnswerJson(response, web::UnitDetail(board_, ViewWithSnapshot(*unit)));
  }
}

void ApiRoutes::Snapshot(const Request& request, Response& response) {
  if (!Allowed(request, response, Need::kRead)) return;
  const auto unit = UnitOf(request.matches[1], response);
  if (!unit) return;
  UnitView view = ViewWithSnapshot(*unit);
  if (!view.snapshot) return Answer(response, 503, "the unit gave no snapshot in time");
  response.set_content(std::move(*view.snapshot), kJsonType);
}

void ApiRoutes::Trend(const Request& request, Response& response) {
  if (!Allowed(request, response, Need::kRead)) return;
  const auto unit = UnitOf(request.matches[1], response);
  if (!unit) return;
  if (!request.has_param("key")) return Answer(response, 400, "\"key\" is missing");
  const std::string key = request.get_param_value("key");
  const UnitPlace& place = board_.place(*unit);
  if (std::find(place.trends.begin(), place.trends.end(), key) == place.trends.end()) {
    return Answer(response, 404, "the unit keeps no trend of this key");
  }
  std::string error;
  const std::optional<TimeSpan> span = SpanOf(request, error);
  if (!span) return Answer(response, 400, error);
  std::vector<TrendPoint> points;
  if (history_ && !history_->Trend(place.data_id, key, span->from_text, span->to_text,
                                   kMaxHistoryRows, points, error)) {
    return Answer(response, 503, "the history cannot be read: " + error);
  }
  AnswerJson(response, TrendDocument(place.data_id, key, points));
}

void ApiRoutes::Alarms(const Request& request, Response& response) {
  if (!Allowed(request, response, Need::kRead)) return;
  const auto unit = UnitOf(request.matches[1], response);
  if (!unit) return;
  std::string error;
  const std::optional<TimeSpan> span = SpanOf(request, error);
  if (!span) return Answer(response, 400, error);
  const std::uint32_t data_id = board_.place(*unit).data_id;
  std::vector<AlarmTransition> transitions;
  if (history_ && !history_->Alarms(data_id, span->from_text, span->to_text, kMaxHistoryRows,
                                    transitions, error)) {
    return Answer(response, 503, "the history cannot be read: " + error);
  }
  AnswerJson(response, AlarmsDocument(data_id, transitions));
}

void ApiRoutes::Events(const Request& request, Response& response) {
  if (!Allowed(request, response, Need::kRead)) return;
  if (streams_.fetch_add(1) >= kMaxEventStreams) {
    streams_.fetch_sub(1);
    return Answer(response, 503, "too many event streams open");
  }
  // Subscribed before the answer starts: what happens once the client has
  // the headers reaches it.
  std::shared_ptr<BoardSubscription> feed = board_.Subscribe(kStreamQueue);
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      kEventStreamType,
      [feed, stream = std::make_shared<EventStream>()](std::size_t, httplib::DataSink& sink) {
        return stream->Next(*feed, sink);
      },
      [this](bool) { streams_.fetch_sub(1); });
}

bool ApiRoutes::AwaitStreamsEnded(std::chrono::steady_clock::time_point deadline) const {
  // Only at a stop, and short: a poll is simpler than a condition the
  // releaser would have to signal.
  while (streams_.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ApiRoutes::Metrics(const Request& request, Response& response) {
  if (Allowed(request, response, Need::kRead)) {
    response.set_content(MetricsText(board_), kMetricsContentType);
  }
}

void ApiRoutes::Command(const Request& request, Response& response) {
  if (!Allowed(request, response, Need::kCommand)) return;
  if (!IsJsonBody(request)) return Answer(response, 415, "the body is to be application/json");
  const auto unit = UnitOf(request.matches[1], response);
  if (!unit) return;
  const UnitPlace& place = board_.place(*unit);
  std::string error;
  const std::optional<HostCommand> command =
      ParseCommandBody(request.body, place.command_codes, error);
  if (!command) return Answer(response, 400, error);
  CommandOutcome outcome;
  switch (actions_.RunCommand(place.data_id, *command, kCommandLimit, outcome)) {
    case SiteActions::Reply::kDone:
      break;
    case SiteActions::Reply::kNoSuchUnit:
      return Answer(response, 404, "no such unit");
    case SiteActions::Reply::kTimedOut:
      return Answer(response, 503, "no outcome within 10 s");
    case SiteActions::Reply::kStopping:
      return Answer(response, 503, "the host is stopping");
  }
  const UnitType* type = UnitTypeOfPlugin(place.plugin);
  AnswerJson(response, CommandDocument(place.data_id, outcome,
                                       type ? type->CommandMeaning(outcome.result, outcome.requests)
                                            : nullptr));
}

}  // namespace smd::web
