// The simulated air-conditioning unit: its coil and register model, guarded
// by one lock, and how its values move over time.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

#include "unit_model.h"
#include "unit_profile.h"

namespace sim {

class SimulatedUnit {
 public:
  // A running unit with plausible values (set points, temperatures,
  // humidity, pressures, counters, states).
  SimulatedUnit();

  // Runs `fn(UnitModel&)` under the unit's lock and returns its result.
  template <typename F>
  auto With(F&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(fn)(model_);
  }

  // Moves the unit's physics on by `seconds`: while it runs, temperatures and
  // humidity drift toward their set points and run-time counters grow; the
  // switch coils 176 and 276 start and stop the unit and its outputs.
  void Advance(double seconds);

  // Sets or clears the alarm coil `coil` (0..175).
  void SetAlarm(int coil, bool active);

  // A frozen unit still follows its run switch and raises its fault output,
  // but its readings and counters stay where they are, so a test can compare
  // what a master read with the model however long the exchange took.
  void set_frozen(bool frozen);

  // Bytes the unit holds, its model's pages included: what each of the many
  // units of a simulated site costs.
  std::size_t bytes();

 private:
  void AdvanceLocked(double seconds);
  void FollowSwitch();
  void EnterRunState(bool running);
  void Settle(double seconds);
  void CountRunTime(double seconds);
  void UpdateFaultOutput();

  std::mutex mutex_;
  UnitModel model_;
  double carry_seconds_ = 0;  // run time not yet counted in whole hours
  bool running_ = true;
  bool frozen_ = false;
  // The settling readings with their fractions, which the registers drop.
  std::array<double, kSettlingRegisters.size()> settling_{};
};

}  // namespace sim
