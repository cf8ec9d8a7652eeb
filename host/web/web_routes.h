// The routes of the HTTP API (see docs/http-api.md) and what each
// answers, planned from a request's head before its body is read. The
// dashboard page and its files are open to all; reads of the site are
// open to this machine and need a bearer token from elsewhere (or when
// the request names another host); commands always need one whose role
// allows them (access_rules.h).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "access_rules.h"
#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "host/history/audit_reader.h"
#include "host/history/history_reader.h"
#include "host/web/login_audit.h"
#include "http_exchange.h"

namespace smd::web {

// Event streams open at once; one more is refused (503). An open
// dashboard is one stream.
inline constexpr int kMaxEventStreams = 40;
// An acknowledgement's body: a note of at most 500 characters of up to 4
// bytes each, escaped at most 6 bytes a byte, and room for the object.
inline constexpr std::size_t kMaxAcknowledgementBody = 16 * 1024;

class ApiRoutes : public HttpHandler {
 public:
  // `history` may be null (no history kept); each given object outlives
  // the routes. `listen_host` is the address the server listens on.
  ApiRoutes(SiteBoard& board, SiteActions& actions, TokenRing tokens, HistoryReader* history,
            std::optional<std::string> chart_script, std::string listen_host);

  RoutePlan Plan(const HttpRequest& head) override;
  // Where GET /api/audit reads; none: it answers an empty trail. Before
  // the server starts.
  void set_audit(AuditReader* audit) { audit_ = audit; }

 private:
  // The refusal when the request may not do `need`; nothing when it may.
  std::optional<HttpResponse> Refused(const HttpRequest& head, Need need) const;
  Access AccessOf(const HttpRequest& head, Need need) const;
  std::string RequesterName(const HttpRequest& request) const;
  RoutePlan PlanWhoAmI(const HttpRequest& head);
  // The unit a path segment names; nothing, with 404 answered, when none.
  std::optional<std::size_t> UnitOf(const std::string& segment, HttpResponse& refusal) const;

  RoutePlan PlanSiteRead(const HttpRequest& head, const std::string& path);
  RoutePlan PlanUnitRead(const std::string& segment, const std::string& below);
  RoutePlan PlanCommand(const HttpRequest& head, const std::string& segment);
  RoutePlan PlanAcknowledgement(const HttpRequest& head, const std::string& segment,
                                const std::string& point);
  RoutePlan PlanEvents();
  RoutePlan PlanExport(const HttpRequest& head);

  HttpResponse Units();
  HttpResponse UnitDetail(std::size_t unit);
  HttpResponse Type(std::size_t unit);
  HttpResponse Snapshot(std::size_t unit);
  HttpResponse Trend(std::size_t unit, const HttpRequest& request);
  HttpResponse Alarms(std::size_t unit, const HttpRequest& request);
  HttpResponse Command(std::size_t unit, const HttpRequest& request);
  HttpResponse Audit(const HttpRequest& request);
  // A refused token, or a token's use, into the audit trail when one is
  // due (login_audit.h).
  void AuditLogin(const HttpRequest& head, bool refused) const;
  HttpResponse Acknowledge(std::size_t unit, const std::string& point, const HttpRequest& request);
  // The refusal of a command the unit's guard does not let through (422
  // outside the limits, 409 unconfirmed); none when it may be sent.
  std::optional<HttpResponse> Guard(std::size_t unit, const HostCommand& command);

  // The unit's board view with a snapshot, read now (bounded) when the
  // board has none yet.
  UnitView ViewWithSnapshot(std::size_t unit);

  SiteBoard& board_;
  SiteActions& actions_;
  const TokenRing tokens_;
  HistoryReader* history_;
  const std::optional<std::string> chart_script_;
  const std::string listen_host_;
  const std::shared_ptr<std::atomic<int>> streams_ = std::make_shared<std::atomic<int>>(0);
  AuditReader* audit_ = nullptr;
  const std::shared_ptr<LoginAudit> logins_ = std::make_shared<LoginAudit>();
  const std::shared_ptr<std::atomic<int>> exports_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace smd::web
