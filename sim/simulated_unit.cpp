#include "simulated_unit.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr long kMaxWord = 0xFFFF;

std::uint16_t ToWord(double value) {
  return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, kMaxWord));
}

}  // namespace

SimulatedUnit::SimulatedUnit() {
  for (const auto& r : kInitialRegisters) model_.set_reg(r.address, r.value);
  model_.set_coil(kSwitchCoil, 1);
  model_.set_coil(kSignalSwitchCoil, 1);
  EnterRunState(true);
  for (std::size_t i = 0; i < kSettlingRegisters.size(); ++i) {
    settling_[i] = model_.reg(kSettlingRegisters[i].address);
  }
}

void SimulatedUnit::Advance(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceLocked(seconds);
}

void SimulatedUnit::SetAlarm(int coil, bool active) {
  if (coil < kFirstAlarmCoil || coil >= kFirstAlarmCoil + kAlarmCoilCount) return;
  std::lock_guard<std::mutex> lock(mutex_);
  model_.set_coil(coil, active ? 1 : 0);
  UpdateFaultOutput();
}

void SimulatedUnit::set_frozen(bool frozen) {
  std::lock_guard<std::mutex> lock(mutex_);
  frozen_ = frozen;
}

std::size_t SimulatedUnit::bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sizeof *this - sizeof model_ + model_.bytes();
}

void SimulatedUnit::AdvanceLocked(double seconds) {
  // A clock that went backwards or a NaN must not move anything.
  const double dt = seconds > 0 ? seconds : 0;
  FollowSwitch();
  if (!frozen_) {
    Settle(dt);
    CountRunTime(dt);
  }
  UpdateFaultOutput();
}

void SimulatedUnit::FollowSwitch() {
  const bool panel = model_.coil(kSwitchCoil) != 0;
  const bool signal = model_.coil(kSignalSwitchCoil) != 0;
  // Both coils held the switch position after the last look, so one that
  // differs from it now was written since; if both differ they agree.
  const bool wanted = panel != running_ ? panel : signal;
  if (wanted != running_) EnterRunState(wanted);
  model_.set_coil(kSwitchCoil, running_ ? 1 : 0);
  model_.set_coil(kSignalSwitchCoil, running_ ? 1 : 0);
}

void SimulatedUnit::EnterRunState(bool running) {
  running_ = running;
  for (const auto& r : kStateRegisters) model_.set_reg(r.address, running ? r.running : r.stopped);
  for (const auto& c : kStateCoils)
    model_.set_coil(c.address, (running ? c.running : c.stopped) ? 1 : 0);
}

void SimulatedUnit::Settle(double seconds) {
  const double tau = running_ ? kRunningTimeConstantSeconds : kStoppedTimeConstantSeconds;
  // First-order approach to the target, exact for any step length, so a
  // long gap between requests lands where many short ones would.
  const double pull = 1 - std::exp(-seconds / tau);
  for (std::size_t i = 0; i < kSettlingRegisters.size(); ++i) {
    const SettlingRegister& s = kSettlingRegisters[i];
    double& value = settling_[i];
    // A master wrote the register: carry on from what it wrote.
    if (ToWord(value) != model_.reg(s.address)) value = model_.reg(s.address);
    double target = s.stopped_target;
    if (running_)
      target = s.target_register >= 0 ? model_.reg(s.target_register) : s.running_target;
    value += (target - value) * pull;
    model_.set_reg(s.address, ToWord(value));
  }
}

void SimulatedUnit::CountRunTime(double seconds) {
  if (!running_) return;
  carry_seconds_ += seconds;
  const double steps = std::floor(carry_seconds_ / kSecondsPerCounterStep);
  if (steps < 1) return;
  carry_seconds_ -= steps * kSecondsPerCounterStep;
  for (const auto& c : kRunCounters) {
    if (model_.coil(c.output_coil) == 0) continue;
    // The counters stop at their top rather than wrap back to zero hours.
    model_.set_reg(c.address, ToWord(std::min<double>(model_.reg(c.address) + steps, kMaxWord)));
  }
}

void SimulatedUnit::UpdateFaultOutput() {
  bool any = false;
  for (int coil = kFirstAlarmCoil; coil < kFirstAlarmCoil + kAlarmCoilCount; ++coil) {
    any = any || model_.coil(coil) != 0;
  }
  model_.set_coil(kFaultOutputCoil, any ? 1 : 0);
}

}  // namespace sim
