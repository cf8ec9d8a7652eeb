// A whole site in one process: every bus of the site file opened (a serial
// line, a TCP peer, or simulated units on a pseudo-terminal of their own),
// one worker per bus polling its units in turn, and the site's one events
// file and one history shared by all of them.
//
// The console hears every unit's changes of state (communication lost and
// back, alarm transitions, links lost and reopened); the line per round only
// for a site of one unit or when asked, so that 32 units do not flood a
// terminal.
//
// A reload of the site file changes the running site with the least
// disturbance (site_reload.cpp): buses and units that did not change keep
// polling, their rounds, back-offs, alarms and lost states going on; those
// removed stop and their alarms are cleared with a reason; those added
// start. Removed buses and units stay until the run ends, idle, so their
// rounds still count in the summary.
//
// The command line's one unit runs here too, as a site of one bus with that
// unit on it, in the single-unit style (RunStyle): it reads as it always has.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "host/config/site_changes.h"
#include "host/config/site_model.h"
#include "host/input/host_command.h"
#include "host/sinks/sink_losses.h"
#include "host/site/board_publisher.h"

namespace smd {

class PluginLibrary;
class SiteSinks;

// How the run's lines, events and history read.
enum class RunStyle {
  // A site file's: every line names its unit or bus, every alarm
  // transition has a line, events carry "bus", the history describes the
  // units, keeps trends and is pruned, and the summary has a line per bus
  // and per unit.
  kSite,
  // The command line's one unit, as it has always read: no names, no alarm
  // lines, the history's records and alarms alone, one summary line.
  kSingleUnit,
};

struct SiteRunOptions {
  RunStyle style = RunStyle::kSite;
  std::uint64_t rounds = 0;  // per unit; 0: until stopped
  bool trace = false;        // every frame in hex on standard error
  // The line per round, and per command of `commands`, for every unit.
  bool round_lines = false;
  bool snapshot = false;  // a snapshot event after every completed round
  // Run on every unit after its first completed round, in order.
  std::vector<HostCommand> commands;
  // Where the workers publish for clients (outliving the run); none: no
  // client reads, and the rounds publish nothing until MoveToBoard().
  SiteBoard* board = nullptr;
};

class SiteRun : public SiteActions {
 public:
  using Notice = std::function<void(const std::string&)>;

  SiteRun(const Site& site, SiteRunOptions options, std::ostream& console, Notice notice);
  ~SiteRun() override;
  SiteRun(const SiteRun&) = delete;
  SiteRun& operator=(const SiteRun&) = delete;

  // Loads the plug-ins and makes the devices, opens the events file and the
  // history, then bus by bus readies its units' devices, starts its
  // simulated units and opens its link. False with `error` set when any of
  // it fails; nothing has been polled then. In the site style a serial or
  // TCP link that does not open is no failure: it is said, and its worker
  // reopens it as a link lost.
  bool Open(std::string& error);
  // Starts the history writer and every bus's worker.
  void Start();
  // Blocks until every unit has completed the rounds asked for, or until
  // Stop().
  void Wait();
  // Ends Wait(), the clients' waits and the board's subscriptions;
  // callable from any thread at any time, also while Open() is still under
  // way.
  void Stop();
  // Stops the workers, lets the history drain and says what the sinks lost.
  SinkLosses Finish();
  // The closing summary: a line per bus, under it a line per unit, and the
  // site's totals last; for the single unit, its one line.
  std::vector<std::string> SummaryLines() const;

  // After Start(), from one thread at a time: the site file read again.
  // `changes` are those from site() to `next`; what waits for the next
  // start is left as it runs. A unit or bus that cannot be made is said
  // on the console and left out.
  void Apply(const Site& next, const SiteChanges& changes);
  // Every unit still polled publishes on `board` from its next round on,
  // carrying over what it showed on the board before, and clients' jobs
  // name units by their index on it. Returns once every unit has moved.
  // The clients of the board before must be gone: its indexes no longer
  // hold. The board before stays readable until this returns.
  void MoveToBoard(SiteBoard& board);
  // The site as it runs: as opened, then as applied.
  const Site& site() const { return site_; }

  // After Open(), from any thread, for a unit by its index on the board;
  // jobs queued before Start() run once the workers start.
  Reply CommandUnit(std::size_t board_unit, const HostCommand& command,
                    std::chrono::milliseconds limit, CommandOutcome& outcome) override;
  Reply ReadSnapshot(std::size_t board_unit, std::chrono::milliseconds limit) override;
  // Into the site's audit trail, where its history keeps one.
  std::uint64_t Audit(AuditEntry entry) override;
  void AlarmAcknowledged(std::uint32_t data_id, const ActiveAlarm& alarm,
                         const CommandAuthor& author) override;

 private:
  struct Unit;
  void RecordAcknowledgement(std::uint32_t data_id, const ActiveAlarm& alarm,
                             const CommandAuthor& author);
  struct Bus;
  struct ClientJob;

  // Queues `job` on the unit's bus worker and waits until it ran, `limit`
  // passed or the host stops.
  Reply RunForClient(std::size_t board_unit, std::chrono::milliseconds limit,
                     std::function<void(Unit&, SPModbus&, ExchangeDriver&)> job);
  void AddToBoard(Bus& bus);
  // The unit's place on a board, and the snapshot members it reads for it.
  UnitPlace PlaceOf(const Unit& unit, std::size_t bus_index) const;
  std::vector<std::string> ValuesRead(const Unit& unit) const;
  // Where the unit publishes on `board`, at `index`.
  BoardSeat SeatOn(SiteBoard& board, std::size_t index, const Unit& unit) const;
  // The units still polled, by their index on the board.
  void IndexBoardUnits(const std::vector<std::pair<std::size_t, Unit*>>& seated);

  // site_reload.cpp
  Bus* MakeBus(const SiteBus& settings);
  // Opens a bus a reload added, and starts its worker; false when it
  // cannot be (said).
  bool AddBus(const SiteBus& settings);
  void RetireBus(Bus& bus, const std::string& reason);
  void AddUnit(Bus& bus, const SiteUnit& settings);
  void RetireUnit(Bus& bus, std::uint32_t data_id, const std::string& reason);
  void FinishUnit(Unit& unit, const std::string& reason);
  void ApplyToBus(Bus& bus, const SiteBus& next, const BusChange& change);
  Bus* FindBus(const std::string& name);

  bool MakeDevices(std::string& error);
  bool MakeDevice(const SiteUnit& settings, Bus& bus, std::string& error);
  bool OpenBus(Bus& bus, std::string& error);
  // `error` without the bus's label.
  bool OpenLink(Bus& bus, std::string& error);
  void ReadyUnit(Bus& bus, Unit& unit);
  void MakeSinks(const Bus& bus, Unit& unit);
  void AddToWorker(Bus& bus, Unit& unit);
  // "bus NAME: " before what concerns a bus; nothing for the single unit.
  std::string BusLabel(const Bus& bus) const;

  Site site_;  // as it runs
  const SiteRunOptions options_;
  std::ostream& console_;
  const Notice notice_;
  std::unique_ptr<SiteSinks> sinks_;
  // Each plug-in loaded once, for every unit that names it.
  std::map<std::string, std::shared_ptr<PluginLibrary>> plugins_;
  // Guards the buses and units, added by Open() and reloads, against
  // Stop() and clients on other threads. Units and buses are never
  // destroyed before the run: a removed one stays, idle.
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Bus>> buses_;
  // The units by their index on the board, for the clients' jobs; null for
  // none, or one removed since.
  std::vector<Unit*> board_units_;
  SiteBoard* board_ = nullptr;
  // Counts reloads that changed which units are polled, for Wait(); while
  // one is applied, a unit's run that ends may be one removed.
  std::uint64_t shape_ = 0;
  bool applying_ = false;
  std::condition_variable applied_;

  // The clients' waits for their jobs: one lock and one signal for all of
  // them, few and seldom as they are.
  std::mutex client_mutex_;
  std::condition_variable client_done_;
  bool clients_stopped_ = false;
};

}  // namespace smd
