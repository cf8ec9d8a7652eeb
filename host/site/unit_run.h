// One unit's run: the commands run after its first completed round and
// those clients send, and when its run is over. It hears the unit's rounds
// as a sink (the last of them: the run is over only once every other sink
// had the round).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "host/board/site_board.h"
#include "host/bus/bus_worker.h"
#include "host/device_calls/device_calls.h"
#include "host/history/audit_trail.h"
#include "host/input/host_command.h"
#include "host/sinks/device_services.h"
#include "host/sinks/event_log.h"
#include "host/sinks/round_outcome.h"

namespace smd {

struct RunSettings {
  std::uint32_t data_id = 1;
  std::uint64_t rounds = 0;  // 0: until stopped
  // A line per command of `commands` on `console` (a client's command is
  // always said).
  bool console = true;
  std::vector<HostCommand> commands;
  // Put before every line: on a site, which unit speaks; empty for a
  // single unit.
  std::string label;
};

class UnitRun : public RoundSink {
 public:
  UnitRun(RunSettings settings, DeviceServices& services, EventLog* events, std::ostream& console);

  // The worker the commands are posted to, and the unit's index on it;
  // set before it starts.
  void set_worker(BusWorker* worker, std::size_t unit) {
    worker_ = worker;
    unit_ = unit;
  }
  // Where the commands' outcomes are published; set before the worker
  // starts.
  void set_board(SiteBoard* board, std::size_t unit) {
    board_ = board;
    board_unit_ = unit;
  }

  // Where every command this unit runs is recorded, before it is sent
  // and with its result after; `place` says the unit and its commands in
  // words. Set before the worker starts; none: nothing is recorded.
  void set_audit(AuditTrail* trail, UnitPlace place) {
    audit_ = trail;
    audit_place_ = std::move(place);
  }

  void OnRound(const RoundOutcome& outcome) override;

  // On the worker, between rounds: a command a client sent, run as
  // --command runs, its outcome written to the events file, said on the
  // console and published on the board.
  CommandOutcome RunClientCommand(SPModbus& device, ExchangeDriver& driver,
                                  const HostCommand& command);

  // Blocks until the rounds asked for have completed and every command has
  // run (true), or until Stop() (false).
  bool Wait();
  void Stop();

 private:
  void PostCommands();
  CommandOutcome Execute(SPModbus& device, ExchangeDriver& driver, const HostCommand& command,
                         bool say);
  bool FinishedLocked() const;
  // The entry taken before `command` is sent; its id, 0 when none is kept.
  std::uint64_t AuditCommand(const HostCommand& command);
  void AuditResult(std::uint64_t command_entry, const HostCommand& command,
                   const CommandOutcome& outcome, const std::string& failure);

  const RunSettings settings_;
  DeviceServices& services_;
  EventLog* events_;
  std::ostream& console_;
  BusWorker* worker_ = nullptr;
  std::size_t unit_ = 0;
  SiteBoard* board_ = nullptr;  // none: nobody reads
  std::size_t board_unit_ = 0;
  AuditTrail* audit_ = nullptr;
  UnitPlace audit_place_;

  bool commands_posted_ = false;  // worker only
  // A command ran since the last completed round: the device's record no
  // longer says what the unit holds. Worker only.
  bool commanded_since_round_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Written on the worker only; read under `mutex_` by Wait(), which the
  // worker wakes under it.
  std::atomic<std::uint64_t> completed_{0};
  std::size_t commands_done_ = 0;
  bool stopped_ = false;
};

}  // namespace smd
