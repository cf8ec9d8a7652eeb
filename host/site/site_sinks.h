// Where every unit of a run writes: the one events file and the one
// history, with the history's writer thread and, for a site, its pruning.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/config/site_model.h"
#include "host/history/history_batch.h"
#include "host/sinks/sink_losses.h"

namespace smd {

class AuditTrail;
class EventLog;
class HistoryRetention;
class HistoryStore;
class HistoryWriter;

class SiteSinks {
 public:
  using Notice = std::function<void(const std::string&)>;

  SiteSinks();
  ~SiteSinks();
  SiteSinks(const SiteSinks&) = delete;
  SiteSinks& operator=(const SiteSinks&) = delete;

  // Opens the site's events file and history, each when named. With
  // `describe_site` the history also describes the units, keeps trends and
  // is pruned to the site's days; the command line's one unit has only
  // records and alarms, as it always had. False with `error` set.
  bool Open(const Site& site, bool describe_site, const Notice& notice, std::string& error);
  // Adds the audit trail to the history, when one is named. False with
  // `error` set.
  bool OpenAudit(const Site& site, const Notice& notice, std::string& error);
  void Start();  // the history's writer thread and the audit trail's
  // A unit that joined the running site: where it sits goes into the
  // history's units table with the next batches. Only for a site's history.
  void DescribeLater(const HistoryPlace& place);
  // Lets the history drain and says what the sinks lost; after every
  // unit's last round.
  SinkLosses Finish();

  EventLog* events() const { return events_.get(); }
  HistoryWriter* history() const { return writer_.get(); }
  // A site's history keeps the audit trail; none for the command line's
  // one unit or without a history.
  AuditTrail* audit() const { return audit_.get(); }

 private:
  bool DescribeSite(const Site& site, const Notice& notice, std::string& error);

  std::unique_ptr<EventLog> events_;
  std::unique_ptr<HistoryStore> store_;
  std::unique_ptr<HistoryRetention> retention_;  // runs on the writer's thread
  std::unique_ptr<HistoryWriter> writer_;
  std::unique_ptr<AuditTrail> audit_;
  bool describes_units_ = false;
};

}  // namespace smd
