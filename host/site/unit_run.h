// One unit's run: what happens after each of its rounds (history handed
// over, snapshot event, the console line), the commands run after its first
// completed round, and when its run is over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "host/board/site_board.h"
#include "host/bus/bus_worker.h"
#include "host/bus/lost_after.h"
#include "host/device_calls/device_calls.h"
#include "host/device_calls/round_snapshot.h"
#include "host/input/host_command.h"
#include "host/sinks/device_services.h"
#include "host/sinks/event_log.h"

namespace smd {

struct RunSettings {
  std::uint32_t data_id = 1;
  std::uint64_t rounds = 0;            // 0: until stopped
  bool snapshot = false;               // a snapshot event after every completed round
  bool console = true;                 // a line per round and per command on `console`
  int lost_after = kDefaultLostAfter;  // failed rounds in a row that make communication lost
  std::vector<HostCommand> commands;
  // Put before every line: on a site, which unit speaks ("unit 4 (rs485-1
  // slave 2): "); empty for a single unit.
  std::string label;
  // Every committed alarm transition gets a line of its own (a site, where
  // the line per round is not shown).
  bool alarm_lines = false;
};

// Where a unit of a site publishes what clients read: its slot on the
// board, and the snapshot members it keeps as trends.
struct BoardSeat {
  SiteBoard* board = nullptr;  // none: nobody reads, nothing is published
  std::size_t unit = 0;
  std::vector<std::string> trends;
};

class UnitRun : public UnitListener {
 public:
  UnitRun(RunSettings settings, DeviceServices& services, EventLog* events, std::ostream& console);

  // The worker the commands are posted to, and the unit's index on it;
  // set before it starts.
  void set_worker(BusWorker* worker, std::size_t unit) {
    worker_ = worker;
    unit_ = unit;
  }
  // Set before the worker starts.
  void set_board(BoardSeat seat) { seat_ = std::move(seat); }

  void OnRoundEnd(SPModbus& device, const RoundReport& report) override;
  void OnCommunication(SPModbus& device, bool lost) override;
  // A committed alarm transition of the device; said when `alarm_lines`
  // (the host's own communication-lost alarm has a line of its own).
  void OnAlarm(const AlarmChange& change);

  // On the worker, between rounds: a command a client sent, run as
  // --command runs, its outcome written to the events file, said on the
  // console and published on the board.
  CommandOutcome RunClientCommand(SPModbus& device, ExchangeDriver& driver,
                                  const HostCommand& command);
  // On the worker, between rounds: the device's snapshot text and its
  // values read for the board, as a client asked.
  void ReadSnapshot(SPModbus& device);
  // What a round read of the snapshot, shared with a listener before this
  // one (a trend sampler).
  RoundSnapshot& round_snapshot() { return round_snapshot_; }

  // Blocks until the rounds asked for have completed and every command has
  // run (true), or until Stop() (false).
  bool Wait();
  void Stop();

 private:
  void PostCommands();
  CommandOutcome Execute(SPModbus& device, ExchangeDriver& driver, const HostCommand& command,
                         bool say);
  void Publish(SPModbus& device, const RoundReport& report);
  // The snapshot's values for the board, and its text when `with_text`.
  void PublishSnapshot(SPModbus& device, bool with_text);
  void Say(std::string line);
  bool FinishedLocked() const;

  const RunSettings settings_;
  DeviceServices& services_;
  EventLog* events_;
  std::ostream& console_;
  BusWorker* worker_ = nullptr;
  std::size_t unit_ = 0;
  BoardSeat seat_;
  // When the worker last read the snapshot for the board (worker only).
  SiteBoard::Clock::time_point snapshot_read_{};
  // When the standing readers' period last came round (worker only).
  std::optional<SiteBoard::Clock::time_point> periodic_read_;
  RoundSnapshot round_snapshot_;  // worker only; ended with each round

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t completed_ = 0;
  std::size_t commands_done_ = 0;
  bool stopped_ = false;
  bool commands_posted_ = false;
};

}  // namespace smd
