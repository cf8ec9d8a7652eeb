// What a site run is made of, for the files that make up SiteRun: a bus
// with its link, worker and units, a unit with its device and the sinks of
// its rounds, and what the console hears of a bus's link.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/bus/bus_worker.h"
#include "host/bus/worker_clock.h"
#include "host/config/site_model.h"
#include "host/runtime/device_access.h"
#include "host/runtime/plugin_library.h"
#include "host/sinks/device_services.h"
#include "host/sinks/round_fan_out.h"
#include "host/sinks/snapshot_events.h"
#include "host/sinks/trend_sampler.h"
#include "host/sinks/unit_console.h"
#include "host/site/board_publisher.h"
#include "host/site/site_run.h"
#include "host/site/unit_run.h"
#include "modbus/libmodbus_link.h"
#include "sim/simulated_line.h"

namespace smd {

// A bus's link lost and reopened, said once for all its units. On a site, a
// link that keeps failing to open for the same reason is said once, not at
// every try; a single unit's console says every try, as it always has.
class BusNotices : public BusListener {
 public:
  BusNotices(std::string label, std::ostream& console, bool repeats)
      : label_(std::move(label)), console_(console), repeats_(repeats) {}

  // The link could not be opened at start: from here on it is a link lost.
  void ClosedAtStart(const std::string& message) {
    said_closed_ = message;
    Say("link closed: " + message + "; reopening");
  }

  void OnLinkState(bool open, const std::string& message) override {
    if (!repeats_ && !open && !message.empty() && message == said_closed_) return;
    said_closed_ = open ? std::string() : message;
    Say(open              ? "link open again; polling resumes"
        : message.empty() ? "link lost; reopening"
                          : "link still closed: " + message);
  }

 private:
  void Say(const std::string& text) { console_ << label_ + text + "\n" << std::flush; }

  const std::string label_;
  std::ostream& console_;
  const bool repeats_;
  std::string said_closed_;  // the last reason said for a link that stays closed
};

// Members in the order they are made; destroyed the other way round, so a
// device goes before the library that made it.
struct SiteRun::Unit {
  ~Unit() {
    if (device) DeviceAccess::Attach(*device, nullptr);
  }

  SiteUnit settings;
  std::shared_ptr<PluginLibrary> plugin;
  std::unique_ptr<DeviceServices> services;
  std::unique_ptr<UnitRun> run;
  // The sinks of its rounds besides `run`, each only where it has work.
  std::unique_ptr<TrendSampler> trends;
  std::unique_ptr<SnapshotEvents> snapshot_events;
  std::unique_ptr<UnitConsole> console;
  std::unique_ptr<BoardPublisher> board;
  std::unique_ptr<RoundFanOut> rounds;  // hears its rounds on the worker
  std::unique_ptr<SMDSPDevice> device;
  SPModbus* modbus = nullptr;
  std::size_t index = 0;  // in its bus worker
  Bus* bus = nullptr;
  std::optional<std::size_t> board_index;  // on the board it publishes on
  bool removed = false;                    // left the site: no longer polled
};

// The worker is declared last: it goes first, before the units it polls and
// the link it polls them on.
struct SiteRun::Bus {
  SiteBus settings;
  std::unique_ptr<sim::SimulatedLine> simulated;
  std::unique_ptr<LibmodbusLink> link;
  std::unique_ptr<BusNotices> notices;
  SteadyWorkerClock clock;
  std::vector<std::unique_ptr<Unit>> units;
  std::unique_ptr<BusWorker> worker;
  bool removed = false;  // left the site: its worker stopped, its link closed
};

}  // namespace smd
