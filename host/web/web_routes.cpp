#include "web_routes.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "api_json.h"
#include "csv_export.h"
#include "dashboard_page.h"
#include "event_stream.h"
#include "host/board/alarm_acknowledging.h"
#include "host/board/guard_check.h"
#include "host/device_calls/command_json.h"
#include "host/system/local_time.h"
#include "host/unit_types/reported_number.h"
#include "host/unit_types/unit_type.h"
#include "host/web/audit_json.h"
#include "metrics_text.h"
#include "request_parsing.h"
#include "unit_type_json.h"

namespace smd::web {

namespace {

using namespace std::chrono_literals;
using Kind = RoutePlan::Kind;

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
// What an answer repeats of a path segment it does not know.
constexpr std::size_t kEchoedSegment = 32;

constexpr char kUnitsPrefix[] = "/api/units/";

HttpResponse Error(int status, const std::string& error) {
  return {status, kJsonType, ErrorText(error), {}};
}

HttpResponse JsonAnswer(const Json::Value& document) {
  return {200, kJsonType, JsonText(document), {}};
}

RoutePlan Answer(HttpResponse response) {
  RoutePlan plan;
  plan.answer = std::move(response);
  return plan;
}

RoutePlan Run(Kind kind, std::function<HttpResponse(const HttpRequest&)> run,
              std::size_t max_body = 0) {
  RoutePlan plan;
  plan.kind = kind;
  plan.run = std::move(run);
  plan.max_body = max_body;
  return plan;
}

bool IsRead(const HttpRequest& head) { return head.method == "GET" || head.method == "HEAD"; }

RoutePlan WrongMethod(bool reads) {
  HttpResponse refusal = Error(405, reads ? "only GET is served here" : "only POST is served here");
  refusal.headers.emplace_back("Allow", reads ? "GET, HEAD" : "POST");
  return Answer(std::move(refusal));
}

// The media type before any parameter ("application/json; charset=utf-8"),
// in any case.
bool IsJsonBody(const HttpRequest& head) {
  const std::string* header = head.Header("Content-Type");
  std::string type = header ? header->substr(0, header->find(';')) : std::string();
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return strcasecmp(type.c_str(), kCommandMediaType) == 0;
}

// A path segment as an answer may repeat it: printable ASCII only (a data
// id is digits), so that the answer stays valid UTF-8 JSON whatever bytes
// the path held.
std::string Echoed(const std::string& segment) {
  std::string text = segment.substr(0, kEchoedSegment);
  for (char& c : text) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return text;
}

std::optional<TimeSpan> SpanOf(const HttpRequest& request, std::string& error) {
  return ParseTimeSpan(request.Param("from"), request.Param("to"), WallNow().epoch, error);
}

// "a, b, c", or "none".
std::string KeyList(const std::vector<std::string>& keys) {
  std::string list;
  for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
  return list.empty() ? "none" : list;
}

// "alarms/POINT/ack": the point; nothing for any other path.
std::optional<std::string> AcknowledgedPoint(const std::string& below) {
  constexpr char kHead[] = "alarms/";
  constexpr char kTail[] = "/ack";
  const std::size_t head = sizeof kHead - 1;
  const std::size_t tail = sizeof kTail - 1;
  if (below.size() <= head + tail || below.compare(0, head, kHead) != 0 ||
      below.compare(below.size() - tail, tail, kTail) != 0) {
    return std::nullopt;
  }
  return below.substr(head, below.size() - head - tail);
}

}  // namespace

ApiRoutes::ApiRoutes(SiteBoard& board, SiteActions& actions, TokenRing tokens,
                     HistoryReader* history, std::optional<std::string> chart_script,
                     std::string listen_host)
    : board_(board),
      actions_(actions),
      tokens_(std::move(tokens)),
      history_(history),
      chart_script_(std::move(chart_script)),
      listen_host_(std::move(listen_host)) {}

RoutePlan ApiRoutes::Plan(const HttpRequest& head) {
  const std::string& path = head.path;
  const bool read = IsRead(head);
  // The page and its files hold no site data: anyone may load them. The
  // page then asks for the token when the host refuses it the reads.
  if (path == "/") {
    return read ? Answer({200, kHtmlType, std::string(DashboardPage()), {}}) : WrongMethod(true);
  }
  for (const DashboardFile& file : DashboardStaticFiles()) {
    if (path != file.path) continue;
    if (!read) return WrongMethod(true);
    return Answer({200, std::string(file.content_type), std::string(file.bytes), {}});
  }
  if (path == "/static/chart.min.js") {
    if (!read) return WrongMethod(true);
    if (!chart_script_) return Answer(Error(404, "Chart.js is not installed on this host"));
    return Answer({200, kScriptType, *chart_script_, {}});
  }
  if (path == "/api/export.csv") return read ? PlanExport(head) : WrongMethod(true);
  if (path == "/api/site" || path == "/api/units" || path == "/metrics" || path == "/api/events") {
    if (!read) return WrongMethod(true);
    if (auto refusal = Refused(head, Need::kRead)) return Answer(std::move(*refusal));
    return path == "/api/events" ? PlanEvents() : PlanSiteRead(head, path);
  }
  if (path == "/api/whoami") return read ? PlanWhoAmI(head) : WrongMethod(true);
  if (path == "/api/audit") {
    if (!read) return WrongMethod(true);
    if (auto refusal = Refused(head, Need::kCommand)) return Answer(std::move(*refusal));
    return Run(Kind::kPooled, [this](const HttpRequest& r) { return Audit(r); });
  }
  const std::size_t prefix = sizeof kUnitsPrefix - 1;
  if (path.compare(0, prefix, kUnitsPrefix) != 0) return Answer(Error(404, "no such path"));
  const std::string rest = path.substr(prefix);
  const std::size_t slash = rest.find('/');
  const std::string segment = rest.substr(0, slash);
  const std::string below = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (const std::optional<std::string> point = AcknowledgedPoint(below)) {
    if (head.method != "POST") return WrongMethod(false);
    return PlanAcknowledgement(head, segment, *point);
  }
  if (segment.empty() || (below != "" && below != "snapshot" && below != "trend" &&
                          below != "alarms" && below != "type" && below != "commands")) {
    return Answer(Error(404, "no such path"));
  }
  if (below == "commands") {
    if (head.method != "POST") return WrongMethod(false);
    return PlanCommand(head, segment);
  }
  if (!read) return WrongMethod(true);
  if (auto refusal = Refused(head, Need::kRead)) return Answer(std::move(*refusal));
  return PlanUnitRead(segment, below);
}

Access ApiRoutes::AccessOf(const HttpRequest& head, Need need) const {
  const std::string* authorization = head.Header("Authorization");
  const bool local = NamesThisMachine(head.Header("Host"), listen_host_);
  return Decide(need, head.remote_address, local, authorization ? *authorization : "", tokens_);
}

std::optional<HttpResponse> ApiRoutes::Refused(const HttpRequest& head, Need need) const {
  const Access access = AccessOf(head, need);
  const bool token_given = head.Header("Authorization") != nullptr;
  if (access.verdict == Verdict::kAllowed) {
    if (token_given && !tokens_.empty()) AuditLogin(head, false);
    return std::nullopt;
  }
  if (access.verdict == Verdict::kForbidden) return Error(403, access.refusal);
  // Only a token given and refused is a login refused: a page that asks
  // without one first is no attempt.
  if (token_given) AuditLogin(head, true);
  HttpResponse refusal = Error(401, access.refusal);
  refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
  return refusal;
}

void ApiRoutes::AuditLogin(const HttpRequest& head, bool refused) const {
  const auto now = LoginAudit::Clock::now();
  std::optional<AuditEntry> entry =
      refused ? logins_->Refused(head.remote_address, now)
              : logins_->Used(RequesterName(head), head.remote_address, now);
  if (entry) actions_.Audit(std::move(*entry));
}

// Who a request that passed Refused() speaks for, by the name its token
// goes by ("local" for a read from this machine without one).
std::string ApiRoutes::RequesterName(const HttpRequest& request) const {
  return AccessOf(request, Need::kRead).who.name;
}

// Whose token the request carries, so that the page shows only what its
// role may do. A token that is given must be right, also from this
// machine, where reads need none: the page is to learn it is wrong.
RoutePlan ApiRoutes::PlanWhoAmI(const HttpRequest& head) {
  if (auto refusal = Refused(head, Need::kRead)) return Answer(std::move(*refusal));
  const std::string* authorization = head.Header("Authorization");
  if (authorization != nullptr && !Presented(*authorization, tokens_)) {
    HttpResponse refusal = Error(401, "a valid bearer token is needed");
    refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
    return Answer(std::move(refusal));
  }
  const Identity who = AccessOf(head, Need::kRead).who;
  Json::Value document(Json::objectValue);
  document["name"] = who.name;
  document["role"] = RoleName(who.role);
  return Answer(JsonAnswer(document));
}

std::optional<std::size_t> ApiRoutes::UnitOf(const std::string& segment,
                                             HttpResponse& refusal) const {
  const std::optional<std::uint32_t> data_id = ParseDataId(segment);
  const std::optional<std::size_t> unit = data_id ? board_.IndexOf(*data_id) : std::nullopt;
  if (!unit) refusal = Error(404, "no unit with the data id " + Echoed(segment));
  return unit;
}

RoutePlan ApiRoutes::PlanSiteRead(const HttpRequest&, const std::string& path) {
  // The board answers at once: these run on the server's own thread.
  if (path == "/api/site") {
    return Run(Kind::kInline, [this](const HttpRequest&) {
      return JsonAnswer(SiteDocument(board_, std::time(nullptr)));
    });
  }
  if (path == "/api/units") {
    return Run(Kind::kInline, [this](const HttpRequest&) { return Units(); });
  }
  return Run(Kind::kInline, [this](const HttpRequest&) {
    return HttpResponse{200, kMetricsContentType, MetricsText(board_), {}};
  });
}

RoutePlan ApiRoutes::PlanUnitRead(const std::string& segment, const std::string& below) {
  HttpResponse refusal;
  const auto unit = UnitOf(segment, refusal);
  if (!unit) return Answer(std::move(refusal));
  const std::size_t u = *unit;
  // Fixed at start: answered at once.
  if (below == "type") return Run(Kind::kInline, [this, u](const HttpRequest&) { return Type(u); });
  // Each of the others may wait: for the unit's worker to read a
  // snapshot, or for the history on disk.
  if (below.empty())
    return Run(Kind::kPooled, [this, u](const HttpRequest&) { return UnitDetail(u); });
  if (below == "snapshot") {
    return Run(Kind::kPooled, [this, u](const HttpRequest&) { return Snapshot(u); });
  }
  if (below == "trend") {
    return Run(Kind::kPooled, [this, u](const HttpRequest& r) { return Trend(u, r); });
  }
  return Run(Kind::kPooled, [this, u](const HttpRequest& r) { return Alarms(u, r); });
}

RoutePlan ApiRoutes::PlanCommand(const HttpRequest& head, const std::string& segment) {
  if (auto refusal = Refused(head, Need::kCommand)) return Answer(std::move(*refusal));
  if (!IsJsonBody(head)) return Answer(Error(415, "the body is to be application/json"));
  HttpResponse refusal;
  const auto unit = UnitOf(segment, refusal);
  if (!unit) return Answer(std::move(refusal));
  const std::size_t u = *unit;
  return Run(
      Kind::kPooled, [this, u](const HttpRequest& r) { return Command(u, r); }, kMaxCommandBody);
}

RoutePlan ApiRoutes::PlanAcknowledgement(const HttpRequest& head, const std::string& segment,
                                         const std::string& point) {
  if (auto refusal = Refused(head, Need::kCommand)) return Answer(std::move(*refusal));
  if (!IsJsonBody(head)) return Answer(Error(415, "the body is to be application/json"));
  HttpResponse refusal;
  const auto unit = UnitOf(segment, refusal);
  if (!unit) return Answer(std::move(refusal));
  const std::size_t u = *unit;
  // The board answers at once: no need for a serving thread.
  return Run(
      Kind::kInline, [this, u, point](const HttpRequest& r) { return Acknowledge(u, point, r); },
      kMaxAcknowledgementBody);
}

RoutePlan ApiRoutes::PlanExport(const HttpRequest& head) {
  // The audit trail is the administrator's; the rest is read as the
  // unit's pages are.
  const std::string* what = head.Param("what");
  const Need need = what != nullptr && *what == "audit" ? Need::kAdmin : Need::kRead;
  if (auto refusal = Refused(head, need)) return Answer(std::move(*refusal));
  int status = 400;
  std::string error;
  const std::optional<ExportAsk> ask = ReadExportAsk(head, board_, WallNow().epoch, status, error);
  if (!ask) return Answer(Error(status, error));
  if (history_ == nullptr) return Answer(Error(404, "this host keeps no history"));
  const UnitPlace& place = board_.place(ask->unit);
  std::optional<ExportStream::Producer> producer;
  switch (ask->what) {
    case ExportAsk::What::kTrends:
      producer = TrendsCsv(place, *ask, history_->path());
      break;
    case ExportAsk::What::kAlarms:
      producer = AlarmsCsv(place, *ask, history_->path());
      break;
    case ExportAsk::What::kAudit:
      producer = AuditCsv(place, *ask, history_->path());
      break;
  }
  if (!producer) return Answer(Error(404, "this host keeps no audit trail"));
  if (exports_->fetch_add(1) >= kMaxExports) {
    exports_->fetch_sub(1);
    return Answer(Error(503, "too many exports under way"));
  }
  RoutePlan plan;
  plan.kind = Kind::kStream;
  const std::string name = ExportFileName(place.data_id, ask->what, ask->span);
  plan.answer = {200,
                 kCsvType,
                 {},
                 {{"Content-Disposition", "attachment; filename=\"" + name + "\""},
                  {"Cache-Control", "no-cache"}}};
  // Counted until the producer is done with its thread and its reader.
  auto counted =
      std::shared_ptr<void>(nullptr, [exports = exports_](void*) { exports->fetch_sub(1); });
  plan.stream =
      std::make_unique<ExportStream>([counted, produce = std::move(*producer)](
                                         const ExportStream::Put& put) { return produce(put); });
  return plan;
}

RoutePlan ApiRoutes::PlanEvents() {
  if (streams_->fetch_add(1) >= kMaxEventStreams) {
    streams_->fetch_sub(1);
    return Answer(Error(503, "too many event streams open"));
  }
  RoutePlan plan;
  plan.kind = Kind::kStream;
  plan.answer = {200, kEventStreamType, {}, {{"Cache-Control", "no-cache"}}};
  // Subscribed before the answer starts: what happens once the client has
  // the head reaches it.
  plan.stream = std::make_unique<EventStream>(board_.Subscribe(kStreamQueue), streams_);
  return plan;
}

UnitView ApiRoutes::ViewWithSnapshot(std::size_t unit) {
  const auto now = SiteBoard::Clock::now();
  // While clients read the text, the unit's worker reads it again after
  // its rounds; after a pause, what the board holds may be old.
  const bool kept_fresh = board_.TextWatched(unit, now);
  board_.MarkRead(unit, now, true);
  UnitView view = board_.Unit(unit, true);
  if (view.snapshot && kept_fresh) return view;
  // Read by the unit's worker between rounds; this thread never calls
  // into a device.
  if (actions_.ReadSnapshot(unit, kSnapshotLimit) == SiteActions::Reply::kDone) {
    view = board_.Unit(unit, true);
  }
  return view;
}

HttpResponse ApiRoutes::Units() {
  const auto now = SiteBoard::Clock::now();
  Json::Value list(Json::arrayValue);
  for (std::size_t unit = 0; unit < board_.unit_count(); ++unit) {
    // A client that lists the units' values wants them fresh.
    board_.MarkRead(unit, now);
    list.append(UnitSummary(board_, board_.Unit(unit, false)));
  }
  return JsonAnswer(list);
}

HttpResponse ApiRoutes::UnitDetail(std::size_t unit) {
  return JsonAnswer(web::UnitDetail(board_, ViewWithSnapshot(unit)));
}

HttpResponse ApiRoutes::Type(std::size_t unit) {
  const UnitPlace& place = board_.place(unit);
  const UnitType* type = UnitTypeOfPlugin(place.plugin);
  if (type == nullptr) return Error(404, "the unit's plug-in is of no type this host knows");
  return JsonAnswer(UnitTypeDocument(place, *type));
}

HttpResponse ApiRoutes::Snapshot(std::size_t unit) {
  UnitView view = ViewWithSnapshot(unit);
  if (!view.snapshot) return Error(503, "the unit gave no snapshot in time");
  return {200, kJsonType, std::move(*view.snapshot), {}};
}

HttpResponse ApiRoutes::Trend(std::size_t unit, const HttpRequest& request) {
  const std::string* key = request.Param("key");
  if (key == nullptr) return Error(400, "\"key\" is missing");
  const UnitPlace& place = board_.place(unit);
  if (std::find(place.trends.begin(), place.trends.end(), *key) == place.trends.end()) {
    return Error(404, "the unit keeps no trend of this key; its trends: " + KeyList(place.trends));
  }
  std::string error;
  const std::optional<TimeSpan> span = SpanOf(request, error);
  if (!span) return Error(400, error);
  std::vector<TrendPoint> points;
  if (history_ && !history_->Trend(place.data_id, *key, span->from_text, span->to_text,
                                   kMaxHistoryRows, points, error)) {
    return Error(503, "the history cannot be read: " + error);
  }
  // The history keeps what the unit sent; the client gets it at the unit's
  // resolution, as the live values.
  const UnitType* type = UnitTypeOfPlugin(place.plugin);
  for (TrendPoint& point : points) point.value = ReportedNumber(type, *key, point.value);
  return JsonAnswer(TrendDocument(place, *key, points));
}

HttpResponse ApiRoutes::Alarms(std::size_t unit, const HttpRequest& request) {
  std::string error;
  const std::optional<TimeSpan> span = SpanOf(request, error);
  if (!span) return Error(400, error);
  const std::uint32_t data_id = board_.place(unit).data_id;
  std::vector<AlarmTransition> transitions;
  if (history_ && !history_->Alarms(data_id, span->from_text, span->to_text, kMaxHistoryRows,
                                    transitions, error)) {
    return Error(503, "the history cannot be read: " + error);
  }
  return JsonAnswer(
      AlarmsDocument(data_id, transitions, UnitTypeOfPlugin(board_.place(unit).plugin)));
}

// The newest entries first; the whole trail unless `from` narrows it.
HttpResponse ApiRoutes::Audit(const HttpRequest& request) {
  AuditQuery query;
  if (const std::string* unit = request.Param("unit")) {
    query.unit = ParseDataId(*unit);
    if (!query.unit) return Error(400, "\"unit\" is to be a data id, got " + Echoed(*unit));
  }
  if (const std::string* limit = request.Param("limit")) {
    const std::optional<std::uint32_t> rows = ParseDataId(*limit);
    if (!rows || *rows < 1 || *rows > kMaxHistoryRows) {
      return Error(400, "\"limit\" is to be 1.." + std::to_string(kMaxHistoryRows));
    }
    query.limit = *rows;
  }
  const std::string beginning = "0";
  const std::string* from = request.Param("from");
  std::string error;
  const std::optional<TimeSpan> span = ParseTimeSpan(from != nullptr ? from : &beginning,
                                                     request.Param("to"), WallNow().epoch, error);
  if (!span) return Error(400, error);
  query.from = span->from_text;
  query.to = span->to_text;
  std::vector<AuditEntry> entries;
  if (audit_ && !audit_->Newest(query, entries, error)) {
    return Error(503, "the audit trail cannot be read: " + error);
  }
  return JsonAnswer(AuditDocument(entries));
}

HttpResponse ApiRoutes::Acknowledge(std::size_t unit, const std::string& point,
                                    const HttpRequest& request) {
  Json::Value root;
  std::string error;
  AcknowledgementAsk ask;
  // An empty body is an acknowledgement without a note.
  const std::string body = request.body.empty() ? "{}" : request.body;
  if (!ParseCommandJson(body, root, error) ||
      !ReadAcknowledgementAsk(root, false, nullptr, ask, error)) {
    return Error(400, error);
  }
  const WallTime now = WallNow();
  const std::string by = RequesterName(request);
  const AcknowledgingOutcome outcome =
      AcknowledgeAlarm(board_, actions_, unit, point, {by, ask.note, now.text, now.epoch},
                       {"http", by, request.remote_address});
  if (outcome.result == SiteBoard::Acknowledging::kNotActive) {
    return Error(409, NotActiveText(point));
  }
  Json::Value document;
  document["dataId"] = board_.place(unit).data_id;
  document["id"] = outcome.alarm.id;
  document["since"] = outcome.alarm.since;
  document["acknowledged"] = AcknowledgementOrNull(outcome.alarm.acknowledged);
  // The first acknowledgement stands: a later one is told it.
  document["already"] = outcome.result == SiteBoard::Acknowledging::kKept;
  return JsonAnswer(document);
}

std::optional<HttpResponse> ApiRoutes::Guard(std::size_t unit, const HostCommand& command) {
  const GuardVerdict verdict = CheckOnBoard(board_, actions_, unit, command);
  switch (verdict.kind) {
    case GuardVerdict::Kind::kAllowed:
      return std::nullopt;
    case GuardVerdict::Kind::kUnconfirmed:
      return Error(409, verdict.message);
    case GuardVerdict::Kind::kOutsideLimits:
      break;
  }
  Json::Value document;
  document["error"] = verdict.message;
  Json::Value& limits = document["limits"];
  limits["min"] = verdict.set_point->min;
  limits["max"] = verdict.set_point->max;
  limits["unit"] = verdict.set_point->symbol;
  return HttpResponse{422, kJsonType, JsonText(document), {}};
}

HttpResponse ApiRoutes::Command(std::size_t unit, const HttpRequest& request) {
  const UnitPlace& place = board_.place(unit);
  std::string error;
  std::optional<HostCommand> command = ParseCommandBody(request.body, place.command_codes, error);
  if (!command) return Error(400, error);
  command->author = {"http", RequesterName(request), request.remote_address};
  if (std::optional<HttpResponse> refusal = Guard(unit, *command)) return std::move(*refusal);
  CommandOutcome outcome;
  switch (actions_.CommandUnit(unit, *command, kCommandLimit, outcome)) {
    case SiteActions::Reply::kDone:
      break;
    case SiteActions::Reply::kNoSuchUnit:
      return Error(404, "no such unit");
    case SiteActions::Reply::kTimedOut:
      return Error(503, "no outcome within 10 s");
    case SiteActions::Reply::kStopping:
      return Error(503, "the host is stopping");
  }
  const UnitType* type = UnitTypeOfPlugin(place.plugin);
  return JsonAnswer(
      CommandDocument(place.data_id, outcome,
                      type ? type->CommandMeaning(outcome.result, outcome.requests) : nullptr));
}

}  // namespace smd::web
