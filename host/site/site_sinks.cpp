/*
 * Opens, starts and finishes the outlets a whole site shares: the events file, the history with
 * its queueing writer, and the audit trail kept under the same history path. An outlet the site
 * names no path for stays null, and the later calls pass over it. Open() comes before Start(), and
 * Finish() comes last, gathering what each outlet lost.
 */
#include "host/site/site_sinks.h"

#include <vector>

#include "host/history/audit_trail.h"
#include "host/history/history_retention.h"
#include "host/history/history_store.h"
#include "host/history/history_writer.h"
#include "host/sinks/event_log.h"

namespace smd {

SiteSinks::SiteSinks() = default;
SiteSinks::~SiteSinks() = default;

bool SiteSinks::Open(const Site& site, bool describe_site, const Notice& notice,
                     std::string& error) {
  EventLog::Options events;
  events.limits = site.events_limits;
  events.changes_only = site.events_detail == EventDetail::kChanges;
  // An empty path skips Create(), so a null log counts as failure only when a file was asked for.
  if (!site.events.empty() && !(events_ = EventLog::Create(site.events, error, notice, events))) {
    return false;
  }
  if (site.history.empty()) return true;
  if (!(store_ = HistoryStore::Open(site.history, error))) return false;
  // Runs before the writer exists, so these rows go straight to the store and a failure can still
  // stop the opening.
  if (describe_site && !DescribeSite(site, notice, error)) return false;
  writer_ = std::make_unique<HistoryWriter>(*store_, notice);
  // Only DescribeSite() makes the retention; an undescribed history gets no pruning here.
  if (retention_) retention_->RunOn(*writer_);
  return true;
}

// Which unit is where, the trends' table, and the pruning of old rows.
bool SiteSinks::DescribeSite(const Site& site, const Notice& notice, std::string& error) {
  std::vector<HistoryStore::UnitPlace> places;
  for (const SiteBus& bus : site.buses) {
    for (const SiteUnit& unit : bus.units) {
      places.push_back({unit.data_id, site.name, bus.name, unit.slave, unit.plugin});
    }
  }
  if (!store_->DescribeUnits(places, error)) return false;
  describes_units_ = true;
  if (!store_->KeepTrends(error)) return false;
  retention_ =
      std::make_unique<HistoryRetention>(*store_, notice, RetentionOptions{site.keep_days});
  return true;
}

// No history means no trail, and that is success.
bool SiteSinks::OpenAudit(const Site& site, const Notice& notice, std::string& error) {
  if (site.history.empty()) return true;
  AuditTrailOptions audit;
  audit.keep_days = site.audit_keep_days;
  audit_ = AuditTrail::Open(site.history, notice, audit, error);
  return audit_ != nullptr;
}

// Goes through the writer's queue, so the caller hears of no failure.
void SiteSinks::DescribeLater(const HistoryPlace& place) {
  if (!writer_ || !describes_units_) return;
  HistoryBatch batch;
  batch.places.push_back(place);
  writer_->Enqueue(std::move(batch));
}

void SiteSinks::Start() {
  if (writer_) writer_->Start();
  if (audit_) audit_->Start();
}

SinkLosses SiteSinks::Finish() {
  SinkLosses losses;
  if (events_) losses.events_not_written = events_->lines_not_written();
  // The units' last commands are recorded before they stop.
  if (audit_) {
    // The count is read after finishing, to include entries lost while doing so.
    audit_->Finish();
    losses.audit_lost = audit_->lost();
  }
  if (writer_) {
    const HistoryTotals totals = writer_->Finish();
    losses.history_dropped = totals.dropped;
    losses.history_not_saved = totals.not_saved;
  }
  return losses;
}

}  // namespace smd
