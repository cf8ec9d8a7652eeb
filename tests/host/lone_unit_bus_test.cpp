// A bus worker polling one unit alone on its link, as smdhost polls the unit
// of its command line, with the real plug-in on a scripted link and a clock
// that jumps to each deadline: the schedule, the communication-lost alarm,
// a lost link reopened with back-off, a clean stop, jobs between rounds.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_reopenable_link.h"
#include "host/bus/bus_worker.h"
#include "host/bus/lost_after.h"
#include "host/device_calls/device_calls.h"
#include "jumping_clock.h"
#include "plugin_fixture.h"
#include "sim/in_memory_link.h"

namespace smd {
namespace {

using namespace std::chrono_literals;

constexpr int kRoundRequests = 23;
constexpr auto kTestDeadline = 20s;

// The in-memory unit behind a link that can go silent (the unit stops
// answering) or be unplugged (the connection is gone until reopened).
// Touched only on the worker thread until the worker is stopped.
class ScriptedLink : public FakeReopenableLink {
 public:
  ScriptedLink(sim::UnitModel& model, JumpingClock& clock)
      : FakeReopenableLink(clock), memory_(model) {}

  LinkError Execute(const ModbusRequest& request, ModbusAnswer& answer) override {
    ++executed;
    if (before_execute) before_execute(executed);
    if (LinkError error = Unreachable()) return error;
    if (drops > 0) {
      // Connected, and gone at the first request.
      --drops;
      return {LinkErrorKind::kConnectionGone, ECONNRESET, "Connection reset by peer"};
    }
    if (executed == hang_at) return HangUntilInterrupted();
    if (silent) return {LinkErrorKind::kTimeout, 0, "Connection timed out"};
    return memory_.Execute(request, answer);
  }

  // A wait for an answer that ends only when the link is interrupted (or
  // at the test's deadline).
  LinkError HangUntilInterrupted() {
    std::unique_lock<std::mutex> lock(hang_mutex_);
    hanging_ = true;
    hang_changed_.notify_all();
    ended_by_interrupt_ =
        hang_changed_.wait_for(lock, kTestDeadline, [this] { return interrupted_; });
    return {LinkErrorKind::kInterrupted, 0, "interrupted"};
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(hang_mutex_);
    interrupted_ = true;
    hang_changed_.notify_all();
  }
  void Resume() override {
    std::lock_guard<std::mutex> lock(hang_mutex_);
    interrupted_ = false;
  }
  bool WaitUntilHanging() {
    std::unique_lock<std::mutex> lock(hang_mutex_);
    return hang_changed_.wait_for(lock, kTestDeadline, [this] { return hanging_; });
  }
  bool ended_by_interrupt() {
    std::lock_guard<std::mutex> lock(hang_mutex_);
    return ended_by_interrupt_;
  }
  bool interrupted() {
    std::lock_guard<std::mutex> lock(hang_mutex_);
    return interrupted_;
  }

  bool silent = false;
  int drops = 0;    // connections that open and are gone at the first request
  int hang_at = 0;  // the request (counted from 1) that waits to be interrupted
  int executed = 0;
  std::function<void(int)> before_execute;
  sim::InMemoryLink memory_;

 private:
  std::mutex hang_mutex_;
  std::condition_variable hang_changed_;
  bool hanging_ = false;
  bool interrupted_ = false;
  bool ended_by_interrupt_ = false;
};

// What the worker reported, and a way to wait for it with a deadline.
class Listener : public UnitListener, public BusListener {
 public:
  void OnRound(SPModbus& /*device*/, const RoundReport& report) override {
    if (script) script(report);
    std::lock_guard<std::mutex> lock(mutex_);
    rounds.push_back(report);
    if (report.communication != CommunicationChange::kUnchanged) {
      communication.emplace_back(rounds.size(), report.communication == CommunicationChange::kLost);
    }
    changed_.notify_all();
  }
  void OnLinkState(bool open, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    link_states.push_back(open ? "open" : message.empty() ? "closed" : "refused: " + message);
  }
  bool WaitForRounds(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline, [&] { return rounds.size() >= count; });
  }

  std::function<void(const RoundReport&)> script;  // runs on the worker
  std::vector<RoundReport> rounds;
  std::vector<std::pair<std::size_t, bool>> communication;  // round number, lost
  std::vector<std::string> link_states;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The unit's schedule and the bus's reopening of its link.
struct LoneUnitOptions {
  WorkerClock::Duration interval = 1s;
  std::uint64_t rounds = 0;
  int lost_after = kDefaultLostAfter;
  BusOptions bus;
};

class LoneUnitBusTest : public ::testing::Test {
 protected:
  LoneUnitBusTest() : link_(model_, clock_), device_(testing_support::Plugin().CreateDevice()) {
    DeviceAccess::Attach(*device_, &recorder_);
    device_->Init({}, 1, Json::objectValue);
    device_->InitSetting(Json::objectValue);
  }

  // No slave address: the link stays addressed as it was opened.
  void Start(const LoneUnitOptions& options) {
    worker_ = std::make_unique<BusWorker>(link_, clock_, listener_, options.bus);
    BusUnit unit;
    unit.device = static_cast<SPModbus*>(device_.get());
    unit.interval = options.interval;
    unit.rounds = options.rounds;
    unit.lost_after = options.lost_after;
    unit.listener = &listener_;
    unit_ = worker_->AddUnit(unit);
    worker_->Start();
  }

  sim::UnitModel model_;
  JumpingClock clock_;
  ScriptedLink link_;
  testing_support::Recorder recorder_;
  std::unique_ptr<SMDSPDevice> device_;
  Listener listener_;
  std::unique_ptr<BusWorker> worker_;
  std::size_t unit_ = 0;  // its index on the bus
};

std::vector<bool> Completed(const std::vector<RoundReport>& rounds) {
  std::vector<bool> completed;
  for (const RoundReport& r : rounds) completed.push_back(r.completed);
  return completed;
}

TEST_F(LoneUnitBusTest, CommunicationLostAfterFailedRoundsAndClearedWithoutRaisingUnitAlarmsAgain) {
  model_.set_coil(19, 1);  // an alarm of the unit's, active throughout
  listener_.script = [this](const RoundReport& report) {
    if (report.number == 1) link_.silent = true;
    if (report.number == 4) link_.silent = false;
  };
  LoneUnitOptions options;
  options.lost_after = 2;
  options.rounds = 2;
  Start(options);
  ASSERT_TRUE(listener_.WaitForRounds(5));
  worker_->Stop();

  EXPECT_EQ(Completed(listener_.rounds), (std::vector<bool>{true, false, false, false, true}));
  // Raised once, at the second failed round in a row; cleared by the next
  // completed one.
  EXPECT_EQ(listener_.communication,
            (std::vector<std::pair<std::size_t, bool>>{{3, true}, {5, false}}));
  // A failed round costs one request: the chain stops at the first error.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(listener_.rounds[i].requests, 1);
  // A unit that stops answering is no connection gone: the link stays open.
  EXPECT_TRUE(listener_.link_states.empty());
  EXPECT_TRUE(link_.open_attempts.empty());
  // The unit's alarm was reported when it first showed, not again after the
  // outage.
  ASSERT_EQ(recorder_.batches.size(), 2u);
  ASSERT_EQ(recorder_.batches[0].size(), 1u);
  EXPECT_TRUE(recorder_.batches[0][0].active);
  EXPECT_TRUE(recorder_.batches[1].empty());
  const WorkerTotals totals = worker_->totals(unit_);
  EXPECT_EQ(totals.completed, 2u);
  EXPECT_EQ(totals.failed, 3u);
}

TEST_F(LoneUnitBusTest, LostLinkIsReopenedWithBackoffAndPollingResumes) {
  listener_.script = [this](const RoundReport& report) {
    if (report.number == 1) {
      link_.unplugged = true;
      link_.refuse_opens = 3;
    }
  };
  LoneUnitOptions options;
  options.interval = 1s;
  options.bus.reopen_first = 1s;
  options.bus.reopen_max = 4s;
  options.lost_after = 100;
  options.rounds = 2;
  Start(options);
  ASSERT_TRUE(listener_.WaitForRounds(6));
  worker_->Stop();

  EXPECT_EQ(Completed(listener_.rounds),
            (std::vector<bool>{true, false, false, false, false, true}));
  // Lost in round 2 (at 1 s); attempts 1 s, 2 s, 4 s and 4 s (the most)
  // apart, the last one succeeds.
  EXPECT_EQ(link_.open_attempts, (std::vector<WorkerClock::Duration>{2s, 4s, 8s, 12s}));
  EXPECT_EQ(listener_.link_states,
            (std::vector<std::string>{"closed", "refused: No such file or directory",
                                      "refused: No such file or directory",
                                      "refused: No such file or directory", "open"}));
  // The rounds while closed still report their failure to the device.
  ASSERT_EQ(recorder_.failures.size(), 4u);
  EXPECT_NE(recorder_.failures[3].find("link is not open"), std::string::npos);
  EXPECT_EQ(recorder_.records.size(), 2u);
}

TEST_F(LoneUnitBusTest, StopEndsTheRunAfterTheRequestUnderWay) {
  // Asked to stop in the middle of round 2, as its 7th request goes out.
  std::promise<void> asked;
  link_.before_execute = [&](int executed) {
    if (executed != kRoundRequests + 7) return;
    worker_->RequestStop();
    asked.set_value();
  };
  LoneUnitOptions options;
  options.interval = 0s;
  Start(options);
  ASSERT_EQ(asked.get_future().wait_for(kTestDeadline), std::future_status::ready);
  worker_->Stop();

  // That request was answered, and no other went out; the round it cut
  // short is neither completed nor failed, and nobody hears of it.
  EXPECT_EQ(link_.executed, kRoundRequests + 7);
  EXPECT_EQ(recorder_.records.size(), 1u);
  EXPECT_TRUE(recorder_.failures.empty());
  EXPECT_EQ(listener_.rounds.size(), 1u);
  const WorkerTotals totals = worker_->totals(unit_);
  EXPECT_EQ(totals.completed, 1u);
  EXPECT_EQ(totals.failed, 0u);
}

TEST_F(LoneUnitBusTest, StopEndsAWaitForAnAnswerAtOnceAndBlamesNobody) {
  link_.hang_at = kRoundRequests + 3;  // in round 2
  LoneUnitOptions options;
  options.interval = 0s;
  Start(options);
  ASSERT_TRUE(link_.WaitUntilHanging());
  worker_->RequestStop();
  worker_->Stop();

  EXPECT_TRUE(link_.ended_by_interrupt());
  // The request the stop cut short is no failure of the unit's: no error
  // reported, no failed round, no request after it.
  EXPECT_TRUE(recorder_.failures.empty());
  EXPECT_EQ(link_.executed, kRoundRequests + 3);
  const WorkerTotals totals = worker_->totals(unit_);
  EXPECT_EQ(totals.completed, 1u);
  EXPECT_EQ(totals.failed, 0u);
  EXPECT_EQ(listener_.rounds.size(), 1u);
  // Stopped, the worker leaves the link ready for requests again.
  EXPECT_FALSE(link_.interrupted());
}

TEST_F(LoneUnitBusTest, PeerThatAcceptsAndDropsEveryConnectionIsRetriedEverLessOften) {
  listener_.script = [this](const RoundReport& report) {
    // After the first completed round, six connections in a row open and
    // are gone at once; after the next completed round, one more.
    if (report.number == 1) link_.drops = 6;
    if (report.number == 8) link_.drops = 1;
  };
  LoneUnitOptions options;
  options.interval = 0s;
  options.bus.reopen_first = 500ms;
  options.bus.reopen_max = 8s;
  options.lost_after = 100;
  options.rounds = 3;
  Start(options);
  ASSERT_TRUE(listener_.WaitForRounds(10));
  worker_->Stop();

  EXPECT_EQ(Completed(listener_.rounds),
            (std::vector<bool>{true, false, false, false, false, false, false, true, false, true}));
  // Every open succeeded, yet the back-off doubled up to its most; only a
  // completed round set it back to the first step.
  EXPECT_EQ(link_.open_attempts, (std::vector<WorkerClock::Duration>{500ms, 1500ms, 3500ms, 7500ms,
                                                                     15500ms, 23500ms, 24000ms}));
}

TEST_F(LoneUnitBusTest, PostedCommandRunsBetweenRounds) {
  LoneUnitOptions options;
  options.interval = 0s;
  options.rounds = 40;
  Start(options);
  // Posted while rounds run back to back.
  ASSERT_TRUE(listener_.WaitForRounds(2));
  CommandOutcome outcome;
  std::string error;
  const HostCommand command = *ParseHostCommand("106:words:24", error);
  std::future<void> done = worker_->Post(unit_, [&](SPModbus& device, ExchangeDriver& driver) {
    outcome = CallDeviceCommand(device, driver, command);
  });
  ASSERT_EQ(done.wait_for(kTestDeadline), std::future_status::ready);
  worker_->Stop();

  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(model_.reg(11), 240);
  const auto& requests = link_.memory_.requests();
  std::size_t writes = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].kind != RequestKind::kWriteRegister) continue;
    ++writes;
    EXPECT_EQ(i % kRoundRequests, 0u) << "the write went out inside a round, at request " << i;
  }
  EXPECT_EQ(writes, 1u);
}

}  // namespace
}  // namespace smd
