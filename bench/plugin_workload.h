// One Ventorq device loaded from the built ventorq.so, polling a unit model
// over the in-memory link, and the operations whose cost the benchmarks
// measure. Shared by the Google Benchmark runs and the instruction-count
// driver, so both measure the same code.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/runtime/device_observer.h"
#include "host/runtime/exchange_driver.h"
#include "host/runtime/plugin_library.h"
#include "sim/in_memory_link.h"
#include "sim/unit_model.h"
#include "tests/harness/device_on_link.h"

namespace bench {

// The plug-in, loaded once per process; devices die before it.
smd::PluginLibrary& Plugin();

class PluginWorkload {
 public:
  // With `observe`, a host observer that does nothing is attached, so the
  // runtime hands every report over as a host would; without, the runtime's
  // own work only.
  explicit PluginWorkload(bool observe);
  ~PluginWorkload();
  PluginWorkload(const PluginWorkload&) = delete;
  PluginWorkload& operator=(const PluginWorkload&) = delete;

  // A complete poll round: 23 requests and answers, round completion, the
  // 110 alarm reports, the batch and the history.
  void PollRound();
  // The 110 alarm reports of one round, alone.
  void AlarmCheck();
  // Round completion from a cached record: stamp, publish, alarm reports,
  // batch, history. No transition: the record repeats.
  void RoundCompletion();
  // The same, with every alarm point changing state each time: 110
  // transitions per round, the worst case for the host's alarm service.
  void RoundCompletionAllChanging();
  // Code 801 after a newer round: the document is rebuilt, then written.
  void SnapshotRebuild();
  // Code 801 with no newer round: the cached document is written.
  void SnapshotCached();
  // Code 106 (return-air temperature set point) and its confirmation by the
  // unit's echo.
  void Command();

  // False with a reason when the device did not behave as the operations
  // expect (a round did not complete, a command was not confirmed).
  bool Check(const char*& why);

 private:
  smd::DeviceObserver observer_;  // outlives the device that reports to it
  harness::DeviceOnLink on_link_;
  sim::UnitModel& model_ = on_link_.model;
  sim::InMemoryLink& link_ = on_link_.link;
  smd::ExchangeDriver& driver_ = on_link_.driver;
  std::unique_ptr<SMDSPDevice>& device_ = on_link_.device;
  std::vector<unsigned char> record_;
  std::vector<unsigned char> changed_record_;
  bool changed_ = false;
  std::vector<char> text_;
  boost::posix_time::ptime base_time_;
  std::uint32_t tick_ = 0;
  std::uint16_t set_point_ = 24;
};

// The operations by name, for the benchmark list and the driver mode.
struct Operation {
  const char* name;
  void (PluginWorkload::*run)();
  bool observe;
};

inline constexpr Operation kOperations[] = {
    {"poll_round", &PluginWorkload::PollRound, true},
    {"poll_round_no_observer", &PluginWorkload::PollRound, false},
    {"alarm_check", &PluginWorkload::AlarmCheck, true},
    {"alarm_check_no_observer", &PluginWorkload::AlarmCheck, false},
    {"round_completion", &PluginWorkload::RoundCompletion, true},
    {"round_completion_all_changing", &PluginWorkload::RoundCompletionAllChanging, true},
    {"snapshot_801_rebuild", &PluginWorkload::SnapshotRebuild, true},
    {"snapshot_801_cached", &PluginWorkload::SnapshotCached, true},
    {"command_106", &PluginWorkload::Command, true},
};

}  // namespace bench
