// A whole site in one process: every bus of the site file opened (a serial
// line, a TCP peer, or simulated units on a pseudo-terminal of their own),
// one worker per bus polling its units in turn, and the site's one events
// file and one history shared by all of them.
//
// The console hears every unit's changes of state (communication lost and
// back, alarm transitions, links lost and reopened); the line per round only
// for a site of one unit or when asked, so that 32 units do not flood a
// terminal.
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

#include "host/sinks/sink_losses.h"
#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "host/config/site_model.h"

namespace smd {

class PluginLibrary;

struct SiteRunOptions {
  std::uint64_t rounds = 0;  // per unit; 0: until stopped
  bool verbose = false;      // the line per round for every unit
  bool trace = false;        // every frame in hex on standard error
  // Where the workers publish for clients (outliving the run); none: no
  // client reads, and the rounds publish nothing.
  SiteBoard* board = nullptr;
  // Standard error is the journal (smdhost as a service): a unit alone on
  // its site gets no line per round there either, only its changes.
  bool journal = false;
};

class SiteRun : public SiteActions {
 public:
  using Notice = std::function<void(const std::string&)>;

  SiteRun(const Site& site, SiteRunOptions options, std::ostream& console, Notice notice);
  ~SiteRun() override;
  SiteRun(const SiteRun&) = delete;
  SiteRun& operator=(const SiteRun&) = delete;

  // Loads the plug-ins and makes the devices, opens the events file and the
  // history, starts the simulated units and opens every link. False with
  // `error` set when any of it fails; nothing has been polled then.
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
  // site's totals last.
  std::vector<std::string> SummaryLines() const;

  // After Open(), from any thread; jobs queued before Start() run once the
  // workers start.
  Reply RunCommand(std::uint32_t data_id, const HostCommand& command,
                   std::chrono::milliseconds limit, CommandOutcome& outcome) override;
  Reply ReadSnapshot(std::uint32_t data_id, std::chrono::milliseconds limit) override;

 private:
  struct Unit;
  struct Bus;
  struct ClientJob;

  // Queues `job` on the unit's bus worker and waits until it ran, `limit`
  // passed or the host stops.
  Reply RunForClient(std::uint32_t data_id, std::chrono::milliseconds limit,
                     std::function<void(Unit&, SPModbus&, ExchangeDriver&)> job);
  void AddToBoard(Bus& bus);

  bool OpenSinks(std::string& error);
  bool OpenBus(const SiteBus& settings, Bus& bus, std::string& error);
  bool MakeUnit(const SiteBus& bus_settings, const SiteUnit& settings, Bus& bus,
                std::string& error);

  const Site& site_;
  const SiteRunOptions options_;
  std::ostream& console_;
  const Notice notice_;
  struct Sinks;
  std::unique_ptr<Sinks> sinks_;
  // Each plug-in loaded once, for every unit that names it.
  std::map<std::string, std::shared_ptr<PluginLibrary>> plugins_;
  std::size_t unit_count_ = 0;
  // Guards adding buses and units against Stop() from another thread; once
  // Open() is done they no longer change.
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Bus>> buses_;
  bool started_ = false;

  // The clients' waits for their jobs: one lock and one signal for all of
  // them, few and seldom as they are.
  std::mutex client_mutex_;
  std::condition_variable client_done_;
  bool clients_stopped_ = false;
};

}  // namespace smd
