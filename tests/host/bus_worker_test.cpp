// The bus worker with the real plug-in, several units behind one link whose
// slaves answer or not per address, and a clock that jumps to each deadline:
// units take turns, a round runs whole, jobs go before the next round, a
// dead unit does not take the bus from the others, a lost link is reopened
// once for the bus.
#include "host/bus/bus_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_reopenable_link.h"
#include "host/device_calls/device_calls.h"
#include "jumping_clock.h"
#include "plugin_fixture.h"
#include "sim/in_memory_link.h"

namespace smd {
namespace {

using namespace std::chrono_literals;

constexpr auto kTestDeadline = 20s;

// One bus with a simulated unit behind each slave address it knows; a slave
// in `silent` does not answer, and the whole bus can be unplugged. Every
// request is logged with the slave it was addressed to. Touched only on the
// worker thread until the worker is stopped.
class MultiSlaveLink : public FakeReopenableLink {
 public:
  struct Sent {
    int slave = 0;
    ModbusRequest request;
  };

  MultiSlaveLink(std::map<int, sim::UnitModel*> models, JumpingClock& clock)
      : FakeReopenableLink(clock) {
    for (const auto& [slave, model] : models) slaves_.emplace(slave, sim::InMemoryLink(*model));
  }

  void SelectSlave(int slave) override { selected_ = slave; }
  LinkError Execute(const ModbusRequest& request, ModbusAnswer& answer) override {
    sent.push_back({selected_, request});
    if (LinkError error = Unreachable()) return error;
    const auto unit = slaves_.find(selected_);
    if (unit == slaves_.end() || silent.count(selected_) != 0) {
      return {LinkErrorKind::kTimeout, 0, "Connection timed out"};
    }
    return unit->second.Execute(request, answer);
  }

  std::set<int> silent;
  std::vector<Sent> sent;

 private:
  std::map<int, sim::InMemoryLink> slaves_;
  int selected_ = 0;
};

// A unit of the bus: its simulated model, the plug-in's device polling it.
struct TestUnit {
  explicit TestUnit(int slave_address) : slave(slave_address) {
    device = testing_support::Plugin().CreateDevice();
    DeviceAccess::Attach(*device, &recorder);
    device->Init({}, static_cast<unsigned int>(slave), Json::objectValue);
    device->InitSetting(Json::objectValue);
  }
  SPModbus& modbus() { return static_cast<SPModbus&>(*device); }

  int slave;
  sim::UnitModel model;
  testing_support::Recorder recorder;
  std::unique_ptr<SMDSPDevice> device;
};

// What the worker said, in order, with the bus's time, and which of the
// requests on the link each round sent.
class BusLog : public UnitListener, public BusListener {
 public:
  struct Round {
    std::size_t unit = 0;
    WorkerClock::Duration at{};  // rounds take no time on the jumping clock
    bool completed = false;
    std::size_t first_request = 0;  // index into the link's log
    int requests = 0;
  };

  BusLog(const JumpingClock& clock, const MultiSlaveLink& link) : clock_(clock), link_(link) {}

  void Watch(SPModbus& device, std::size_t unit) { unit_of_[&device] = unit; }

  void OnRound(SPModbus& device, const RoundReport& report) override {
    if (report.communication != CommunicationChange::kUnchanged) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines.push_back(Name(unit_of_.at(&device)) +
                      (report.communication == CommunicationChange::kLost ? " lost" : " back"));
    }
    Round round;
    round.unit = unit_of_.at(&device);
    round.at = clock_.Elapsed();
    round.completed = report.completed;
    round.requests = report.requests;
    round.first_request = link_.sent.size() - static_cast<std::size_t>(report.requests);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rounds.push_back(round);
      lines.push_back(Name(round.unit) + " round " + std::to_string(report.number));
    }
    if (script) script(round);
  }
  void OnLinkState(bool open, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(open ? "link open" : message.empty() ? "link closed" : "link refused");
  }
  void OnRoundsDone() override { Mark(); }
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(line);
  }
  // Said by the test's script, on the worker, when it has seen enough.
  void Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    marked_ = true;
    changed_.notify_all();
  }
  bool WaitForMark() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline, [this] { return marked_; });
  }
  static std::string Name(std::size_t unit) {
    return std::string(1, static_cast<char>('A' + unit));
  }

  std::function<void(const Round&)> script;  // runs on the worker
  std::vector<Round> rounds;
  std::vector<std::string> lines;

 private:
  const JumpingClock& clock_;
  const MultiSlaveLink& link_;
  std::map<const SPModbus*, std::size_t> unit_of_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool marked_ = false;
};

class BusWorkerTest : public ::testing::Test {
 protected:
  // Units A, B, ... at slave addresses 1, 2, ...
  void MakeBus(std::size_t count) {
    std::map<int, sim::UnitModel*> models;
    for (std::size_t i = 0; i < count; ++i) {
      units_.push_back(std::make_unique<TestUnit>(static_cast<int>(i) + 1));
      models[units_.back()->slave] = &units_.back()->model;
    }
    link_ = std::make_unique<MultiSlaveLink>(models, clock_);
    log_ = std::make_unique<BusLog>(clock_, *link_);
  }

  void Start(const std::vector<BusUnit>& plans, BusOptions options = {}) {
    worker_ = std::make_unique<BusWorker>(*link_, clock_, *log_, options);
    for (std::size_t i = 0; i < plans.size(); ++i) {
      BusUnit unit = plans[i];
      unit.device = &units_[i]->modbus();
      unit.slave = units_[i]->slave;
      unit.listener = log_.get();
      log_->Watch(*unit.device, i);
      worker_->AddUnit(unit);
    }
    worker_->Start();
  }

  static BusUnit Plan(WorkerClock::Duration interval, std::uint64_t rounds) {
    BusUnit unit;
    unit.interval = interval;
    unit.rounds = rounds;
    return unit;
  }

  // "A0 B0 ...": the unit of every round and its start in milliseconds.
  std::string Sequence() const {
    std::string text;
    for (const BusLog::Round& r : log_->rounds) {
      if (!text.empty()) text += ' ';
      text += BusLog::Name(r.unit) +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(r.at).count());
    }
    return text;
  }

  JumpingClock clock_;
  std::vector<std::unique_ptr<TestUnit>> units_;
  std::unique_ptr<MultiSlaveLink> link_;
  std::unique_ptr<BusLog> log_;
  std::unique_ptr<BusWorker> worker_;
};

TEST_F(BusWorkerTest, UnitsTakeTurnsEarliestDueFirstAndEachRoundRunsWhole) {
  MakeBus(3);
  // 1, 2 and 3 s apart, each as many rounds as fit in 6 s.
  Start({Plan(1s, 7), Plan(2s, 4), Plan(3s, 3)});
  ASSERT_TRUE(log_->WaitForMark());  // every unit's rounds are done
  EXPECT_TRUE(worker_->RoundsDone());
  worker_->Stop();

  EXPECT_EQ(Sequence(),
            "A0 B0 C0 A1000 A2000 B2000 A3000 C3000 A4000 B4000 A5000 A6000 B6000 C6000");
  // Every request of a round went to that round's unit, and each round's
  // requests follow straight on from the last round's: no other slave was
  // addressed in between.
  std::size_t next_request = 0;
  for (const BusLog::Round& round : log_->rounds) {
    SCOPED_TRACE(BusLog::Name(round.unit) + " at " + std::to_string(round.at.count()));
    EXPECT_TRUE(round.completed);
    EXPECT_EQ(round.first_request, next_request);
    for (int i = 0; i < round.requests; ++i) {
      EXPECT_EQ(link_->sent[round.first_request + i].slave, units_[round.unit]->slave);
    }
    next_request = round.first_request + round.requests;
  }
  EXPECT_EQ(next_request, link_->sent.size());

  const std::uint64_t rounds[] = {7, 4, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(BusLog::Name(i));
    EXPECT_EQ(units_[i]->recorder.records.size(), rounds[i]);
    EXPECT_EQ(worker_->totals(i).completed, rounds[i]);
    EXPECT_EQ(worker_->totals(i).failed, 0u);
  }
  EXPECT_EQ(worker_->bus_totals().completed, 14u);
}

TEST_F(BusWorkerTest, JobsForAnyUnitRunBeforeTheNextRoundAddressedToTheirUnit) {
  MakeBus(2);
  // Posted on the worker after A's first round, B's command before A's.
  std::vector<std::future<void>> done;
  const auto command = [this](std::size_t unit, const char* text) {
    std::string error;
    const HostCommand parsed = *ParseHostCommand(text, error);
    return worker_->Post(unit, [this, unit, parsed](SPModbus& device, ExchangeDriver& driver) {
      log_->Note(BusLog::Name(unit) + " command result " +
                 std::to_string(CallDeviceCommand(device, driver, parsed).result));
    });
  };
  log_->script = [&](const BusLog::Round& round) {
    if (round.unit != 0 || round.at != 0s) return;
    done.push_back(command(1, "106:words:25"));
    done.push_back(command(0, "106:words:23"));
  };
  Start({Plan(1s, 2), Plan(1s, 2)});
  ASSERT_TRUE(log_->WaitForMark());
  worker_->Stop();

  ASSERT_EQ(done.size(), 2u);
  for (std::future<void>& job : done) EXPECT_EQ(job.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(log_->lines,
            (std::vector<std::string>{"A round 1", "B command result 1", "A command result 1",
                                      "B round 1", "A round 2", "B round 2"}));
  // Each command reached its own unit.
  EXPECT_EQ(units_[0]->model.reg(11), 230);
  EXPECT_EQ(units_[1]->model.reg(11), 250);
}

// A reloaded site changes a running bus: a unit joins, another leaves, the
// link's time-out changes, and the units that stay keep their turns.
TEST_F(BusWorkerTest, UnitsJoinAndLeaveARunningBusBetweenRoundsWithoutMovingTheOthers) {
  MakeBus(3);
  BusUnit joining = Plan(1s, 2);
  joining.device = &units_[2]->modbus();
  joining.slave = units_[2]->slave;
  joining.listener = log_.get();
  log_->Watch(*joining.device, 2);
  std::future<void> removed, late_job, link_job;
  log_->script = [&](const BusLog::Round& round) {
    if (round.unit != 0 || round.at != 1s) return;
    EXPECT_EQ(worker_->AddUnit(joining), 2u);
    removed = worker_->RemoveUnit(1);
    // Queued after the removal: B's device is no longer touched.
    late_job = worker_->Post(1, [this](SPModbus&, ExchangeDriver&) { log_->Note("B job"); });
    link_job = worker_->PostToLink([this](ReopenableLink&) { log_->Note("link job"); });
  };
  Start({Plan(1s, 4), Plan(1s, 4)});
  ASSERT_TRUE(log_->WaitForMark());  // A's and C's rounds done, B's given up
  worker_->Stop();

  EXPECT_EQ(Sequence(), "A0 B0 A1000 C1000 A2000 C2000 A3000");
  EXPECT_EQ(removed.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(late_job.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(std::count(log_->lines.begin(), log_->lines.end(), "B job"), 0);
  // The link's job ran between A's round at 1 s and C's first.
  const auto at = std::find(log_->lines.begin(), log_->lines.end(), "link job");
  ASSERT_NE(at, log_->lines.end());
  EXPECT_EQ(*(at + 1), "C round 1");
  // The bus's totals keep the rounds of the unit that left.
  EXPECT_EQ(worker_->totals(1).completed, 1u);
  EXPECT_EQ(worker_->totals(2).completed, 2u);
  EXPECT_EQ(worker_->bus_totals().completed, 7u);
}

TEST_F(BusWorkerTest, DeadUnitAmongFourIsRetriedAtBackoffWhileTheOthersKeepTheirInterval) {
  MakeBus(4);
  constexpr auto kUntil = 130s;
  constexpr std::size_t kDead = 2;  // C, at slave 3
  link_->silent.insert(3);
  log_->script = [&](const BusLog::Round& round) {
    if (round.at >= 100s) link_->silent.clear();  // C answers again from 100 s
    if (round.at >= kUntil) {
      worker_->RequestStop();
      log_->Mark();
    }
  };
  BusOptions options;  // lost units retried at most 60 s apart
  Start({Plan(1s, 0), Plan(1s, 0), Plan(1s, 0), Plan(1s, 0)}, options);
  ASSERT_TRUE(log_->WaitForMark());
  worker_->Stop();

  std::vector<std::vector<long>> seconds(4);
  for (const BusLog::Round& r : log_->rounds) {
    if (r.at >= kUntil) continue;
    seconds[r.unit].push_back(
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(r.at).count()));
    // The others answered every time; C from 100 s on.
    EXPECT_EQ(r.completed, r.unit != kDead || r.at >= 100s)
        << BusLog::Name(r.unit) << " at " << r.at.count();
  }
  std::vector<long> every_second;
  for (long s = 0; s < 130; ++s) every_second.push_back(s);
  for (const std::size_t unit : {0u, 1u, 3u}) EXPECT_EQ(seconds[unit], every_second);
  // Lost at its third failed round (2 s), then tried 1, 2, 4 ... s later,
  // at most a minute apart; the first answer (at the try at 125 s) ends the
  // back-off.
  EXPECT_EQ(seconds[kDead],
            (std::vector<long>{0, 1, 2, 3, 5, 9, 17, 33, 65, 125, 126, 127, 128, 129}));
  std::vector<std::string> communication;
  for (const std::string& line : log_->lines) {
    if (line.find(" round ") == std::string::npos) communication.push_back(line);
  }
  EXPECT_EQ(communication, (std::vector<std::string>{"C lost", "C back"}));

  EXPECT_EQ(worker_->totals(kDead).failed, 9u);
  EXPECT_EQ(worker_->totals(kDead).completed, 5u);
  const WorkerTotals bus = worker_->bus_totals();
  EXPECT_EQ(bus.failed, 9u);
  EXPECT_EQ(bus.completed, worker_->totals(0).completed + worker_->totals(1).completed +
                               worker_->totals(3).completed + 5u);
}

TEST_F(BusWorkerTest, LostLinkIsReopenedWithOneBackoffForTheWholeBusAndNoUnitBackoff) {
  MakeBus(2);
  log_->script = [this](const BusLog::Round& round) {
    if (round.unit == 1 && round.at == 0s) {
      link_->unplugged = true;
      link_->refuse_opens = 6;
    }
  };
  BusOptions options;
  options.reopen_first = 1s;
  options.reopen_max = 2s;
  BusUnit a = Plan(1s, 3);
  a.lost_after = 1;
  Start({a, a}, options);
  ASSERT_TRUE(log_->WaitForMark());
  worker_->Stop();

  // Gone at A's round at 1 s. While the link is closed no round comes
  // before the bus's next attempt to reopen it (2 s, then every 2 s),
  // whichever unit is due, and each attempt and its outcome is heard once.
  // Both units count as lost, yet the failures were the link's: neither is
  // put off once it is back, at 14 s.
  EXPECT_EQ(Sequence(),
            "A0 B0 A1000 B2000 A4000 B6000 A8000 B10000 A12000 B14000 A14000 A15000 B15000");
  EXPECT_EQ(link_->open_attempts,
            (std::vector<WorkerClock::Duration>{2s, 4s, 6s, 8s, 10s, 12s, 14s}));
  std::vector<std::string> heard;
  for (const std::string& line : log_->lines) {
    if (line.find(" round ") == std::string::npos) heard.push_back(line);
  }
  EXPECT_EQ(heard,
            (std::vector<std::string>{
                "link closed", "A lost", "link refused", "B lost", "link refused", "link refused",
                "link refused", "link refused", "link refused", "link open", "B back", "A back"}));
  EXPECT_EQ(worker_->bus_totals().failed, 7u);
}

}  // namespace
}  // namespace smd
