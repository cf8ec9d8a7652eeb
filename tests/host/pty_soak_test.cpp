// Fault soak over a pseudo-terminal, libmodbus framing both ends: a few
// hundred rounds with a fixed-seed mix of faults from the simulated unit (no
// answer, bad CRC, exception response, wrong echo, an answer later than the
// response time-out), the link closed and reopened mid-round, and commands
// between rounds. Every published record must hold, block by block, the
// unit's values of its own round; every command result must say what the
// unit did; and polling must carry on after every fault and every reopen.
// Over a real line a bad frame or a late answer can leave bytes behind that
// the next request would take for its answer: this is where that shows.
//
// The verdicts depend only on what the test controls, never on how the
// machine schedules the threads:
// - A clean answer that a loaded machine carries past the time-out fails
//   its exchange like a fault would. The link's count of time-outs beside
//   the unit's count of answers withheld and held back tells such an
//   exchange apart, and the round or command is run again as it was, until
//   it is decided by what the unit did: every round and every command is
//   checked, however slow the machine, and a machine too slow to decide
//   one in many tries fails the test instead of checking less.
// - The late answer leaves the unit kLateAnswerMs after the unit received
//   the request, which is after the host sent it. The link's time-out is a
//   deadline fixed before sending, so the answer completes after the
//   deadline whatever the scheduling, and is never taken: a late command
//   gives -1, a late round fails.
// - On RTU nothing in a frame says which request it answers; only the
//   timing keeps a late answer from being taken for the next request, and
//   an answer that arrives after the next request went out cannot be told
//   from that request's own. So after every failed exchange the link
//   below waits, before the next request, until the unit reports that it
//   received every request sent and put on the line every answer it chose
//   to give (ServerStats::sent). Late bytes are then always on the line
//   before the next request, where the link must drain them; were one
//   taken, a record would hold another round's tag or a command would be
//   confirmed by the wrong echo.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/device_calls/device_calls.h"
#include "host_test_support.h"
#include "modbus/libmodbus_link.h"
#include "sim/slave_server.h"
#include "src/device/poll_chain.h"

namespace smd {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 200;
// Short, so that the rounds a time-out ends stay cheap; a clean exchange
// that still times out on a loaded machine is told apart and run again.
constexpr std::chrono::milliseconds kTimeout = 100ms;
// Tries of one round or command before the machine is called too slow.
constexpr int kMaxTries = 20;
// Later than the time-out by half of it, counted from the unit's receipt
// of the request; any delay beyond the time-out would do.
constexpr int kLateAnswerMs = 150;
static_assert(kLateAnswerMs > kTimeout.count(), "a late answer must miss the deadline");
// Above 19200 baud the silence between frames is a fixed 1.75 ms; a pty
// has no baud rate of its own, so this only keeps the rounds short.
constexpr int kBaud = 115200;
constexpr int kReopenEvery = 40;     // rounds between closes of the link
constexpr double kFaultRate = 0.09;  // per request in a faulted round
constexpr double kCommandChance = 0.3;
// The run switch written by 100 (on) and 102 (off); 106 writes ten times
// its word into the return air set point.
constexpr int kRunSwitchCoil = 176;
constexpr int kSetPointRegister = 11;

enum class Kind { kNone, kNoAnswer, kBadCrc, kException, kWrongEcho, kLate };

const char* KindName(Kind kind) {
  constexpr const char* kNames[] = {"none",      "no answer",  "bad CRC",
                                    "exception", "wrong echo", "late answer"};
  return kNames[static_cast<int>(kind)];
}

// The fault settings that give `kind` on every request (rate 1) or on a
// share of them.
sim::FaultOptions FaultsOf(Kind kind, double rate, std::uint32_t seed) {
  sim::FaultOptions faults;
  faults.seed = seed;
  if (kind == Kind::kNoAnswer) faults.no_answer = rate;
  if (kind == Kind::kBadCrc) faults.bad_crc = rate;
  if (kind == Kind::kException) faults.exception = rate;
  if (kind == Kind::kWrongEcho) faults.wrong_echo = rate;
  if (kind == Kind::kLate) faults.delay_ms = kLateAnswerMs;
  return faults;
}

std::uint64_t FaultsInjected(const sim::ServerStats& s) {
  return s.no_answer + s.bad_crc + s.exceptions + s.wrong_echo;
}

// The libmodbus link as the soak drives it: behind a switch that closes it
// just before a chosen request, as when an adapter is pulled in the middle
// of a round; and, after a failed exchange, held until the unit has
// settled: it has received every request sent to it and put on the line
// every answer it is going to give, late ones included.
class SoakLink : public ModbusLink {
 public:
  SoakLink(LibmodbusLink& link, const sim::SlaveServer& server) : link_(link), server_(server) {}
  void CloseBeforeRequest(int index) { close_before_ = index; }
  LinkError Execute(const ModbusRequest& request, ModbusAnswer& answer) override {
    if (close_before_ == 0) link_.Close();
    if (close_before_ >= 0) --close_before_;
    // A closed link sends nothing.
    if (link_.IsOpen()) ++sent_;
    LinkError error = link_.Execute(request, answer);
    if (error && !Settled()) ++unsettled_;
    return error;
  }
  // Failed exchanges after which the unit did not settle within a generous
  // bound; the soak expects none.
  int unsettled() const { return unsettled_; }

 private:
  bool Settled() const {
    const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
    for (;;) {
      const sim::ServerStats s = server_.stats();
      if (s.requests == sent_ && s.sent == s.requests - s.no_answer) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  static constexpr std::chrono::seconds kSettleBound{20};
  LibmodbusLink& link_;
  const sim::SlaveServer& server_;
  int close_before_ = -1;
  std::uint64_t sent_ = 0;
  int unsettled_ = 0;
};

class PtySoak : public ::testing::Test {
 protected:
  PtySoak() {
    // Only the test moves the unit's values: a tag per round.
    unit_.set_frozen(true);
    sim::LineOptions line;
    line.format.baud = kBaud;
    server_ = sim::SlaveServer::OnPty(unit_, line, sim::FaultOptions{});
    LinkSettings settings;
    settings.serial.device = server_->device_path();
    settings.serial.format.baud = kBaud;
    settings.response_timeout = kTimeout;
    link_ = std::make_unique<LibmodbusLink>(settings);
    std::string error;
    opened_ = link_->Open(error);
    EXPECT_TRUE(opened_) << error;
    soak_link_ = std::make_unique<SoakLink>(*link_, *server_);
    driver_ = std::make_unique<ExchangeDriver>(*soak_link_);
    device_ = testing_support::Plugin().CreateDevice();
    DeviceAccess::Attach(*device_, &recorder_);
    device_->Init({}, 1, Json::objectValue);
    device_->InitSetting(Json::objectValue);
  }

  SPModbus& device() { return static_cast<SPModbus&>(*device_); }

  // Round `round`'s values in everything the poll reads: each register the
  // tag, each coil the round's low bit. Coil 267 is the OR of the alarm
  // coils, which all carry that same bit, so the unit keeps it so.
  static std::uint16_t Tag(int round) { return static_cast<std::uint16_t>(0x4000 + round); }
  void TagUnit(int round) {
    unit_.With([&](sim::UnitModel& m) {
      for (const ventorq::PollStep& step : ventorq::kPollChain) {
        for (int i = 0; i < step.count; ++i) {
          if (step.table == ventorq::Table::kBits) {
            m.set_coil(step.address + i, static_cast<std::uint8_t>(round & 1));
          } else {
            m.set_reg(step.address + i, Tag(round));
          }
        }
      }
    });
  }

  // Empty when every block of `record` holds round `round`'s values, else
  // the first block that does not.
  static std::string StaleBlock(const std::vector<unsigned char>& record, int round) {
    if (record.size() < host_test::kPolledBytes) return "short record";
    for (const ventorq::PollStep& step : ventorq::kPollChain) {
      for (int i = 0; i < step.count; ++i) {
        bool holds = false;
        if (step.table == ventorq::Table::kBits) {
          holds = record[step.offset + i] == (round & 1);
        } else {
          std::uint16_t word = 0;
          std::memcpy(&word, &record[step.offset + 2 * i], sizeof word);
          holds = word == Tag(round);
        }
        if (!holds) {
          return std::string(step.table == ventorq::Table::kBits ? "coil " : "register ") +
                 std::to_string(step.address + i);
        }
      }
    }
    return "";
  }

  // Runs `fn` with standard output captured and dropped: the device logs
  // every failed request there. Assertions stay outside, so that their
  // messages are seen.
  template <typename F>
  static auto Quietly(F&& fn) {
    testing::internal::CaptureStdout();
    auto result = fn();
    testing::internal::GetCapturedStdout();
    return result;
  }

  // A time-out the unit did not cause: more time-outs than the answers it
  // withheld or held back on purpose (`kind`), so an answer it sent in time
  // reached the link after the deadline, as a loaded machine may make any
  // answer do.
  bool LateUnderLoad(const LinkCounters& before, const sim::ServerStats& server_before,
                     Kind kind) const {
    const std::uint64_t timeouts = link_->counters().timeouts - before.timeouts;
    const std::uint64_t meant =
        server_->stats().no_answer - server_before.no_answer + (kind == Kind::kLate ? 1 : 0);
    return timeouts > meant;
  }

  // Every bad frame and exception the server sent in an exchange was seen
  // as such by the link: none was taken for, or hidden behind, a
  // neighbour's answer.
  void ExpectFaultsSeenAsSuch(const LinkCounters& link_before,
                              const sim::ServerStats& server_before) const {
    const LinkCounters link = link_->counters();
    const sim::ServerStats server = server_->stats();
    EXPECT_EQ(link.crc_errors - link_before.crc_errors, server.bad_crc - server_before.bad_crc);
    EXPECT_EQ(link.exceptions - link_before.exceptions,
              server.exceptions - server_before.exceptions);
  }

  void Reopen() {
    soak_link_->CloseBeforeRequest(-1);
    link_->Close();
    std::string error;
    ASSERT_TRUE(link_->Open(error)) << error;
  }

  sim::SimulatedUnit unit_;
  std::unique_ptr<sim::SlaveServer> server_;
  std::unique_ptr<LibmodbusLink> link_;
  std::unique_ptr<SoakLink> soak_link_;
  std::unique_ptr<ExchangeDriver> driver_;
  testing_support::Recorder recorder_;
  std::unique_ptr<SMDSPDevice> device_;
  bool opened_ = false;
};

TEST_F(PtySoak, RecordsHoldOneRoundCommandsReportWhatTheUnitDidPollingCarriesOn) {
  ASSERT_TRUE(opened_);

  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<int> round_kind(1, 4);    // no answer .. late answer
  std::uniform_int_distribution<int> command_kind(0, 5);  // none .. late answer
  std::uniform_int_distribution<int> set_point(0, 6553);
  std::uniform_int_distribution<int> close_step(0,
                                                static_cast<int>(ventorq::kPollChain.size()) - 1);

  int completed = 0, interrupted = 0, checked = 0, commands = 0, reopens = 0, late = 0;
  int run_again = 0, recovered = 0;
  int command_faults[6] = {};
  bool after_disturbance = false;  // a fault or a reopen since the last completed round
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TagUnit(round);
    // Half the rounds are clean; the rest draw one fault kind, the late
    // answer on the first request, the others on a share of the requests.
    // A round that closes the link is otherwise clean, so that the close
    // comes at the drawn request.
    const bool close_mid_round = round % kReopenEvery == 0;
    Kind kind = Kind::kNone;
    if (chance(random) < 0.5 && !close_mid_round) {
      const int k = round_kind(random);
      kind = k == 4 ? Kind::kLate : static_cast<Kind>(k);
    }
    const int close_at = close_mid_round ? close_step(random) : -1;

    const std::size_t published = recorder_.records.size();
    sim::ServerStats stats_before;
    LinkCounters link_before;
    bool done = false;
    for (int tries = 1;; ++tries) {
      // The same round again: the same values, and the same fault draws
      // from the same seed.
      server_->set_faults(FaultsOf(kind, kFaultRate, static_cast<std::uint32_t>(round)));
      if (close_mid_round) soak_link_->CloseBeforeRequest(close_at);
      stats_before = server_->stats();
      link_before = link_->counters();
      done = Quietly([&] { return driver_->RunRound(device()); });
      if (!LateUnderLoad(link_before, stats_before, kind)) break;
      ASSERT_FALSE(done) << "a round completed past a time-out";
      ASSERT_EQ(recorder_.records.size(), published) << "an interrupted round published";
      ASSERT_LT(tries, kMaxTries) << "a clean answer came late in every try";
      ++run_again;
      server_->set_faults({});
      if (close_mid_round) Reopen();
    }
    const sim::ServerStats stats_after = server_->stats();
    const std::uint64_t injected = FaultsInjected(stats_after) - FaultsInjected(stats_before);
    if (kind == Kind::kLate) ++late;
    if (kind != Kind::kNoAnswer && kind != Kind::kLate) {
      ExpectFaultsSeenAsSuch(link_before, stats_before);
    }

    if (done) {
      ++completed;
      ASSERT_EQ(recorder_.records.size(), published + 1);
      const std::string stale = StaleBlock(recorder_.records.back(), round);
      ASSERT_EQ(stale, "") << "the record holds another round's value in " << stale;
      ++checked;
      // A fault the server injected must have ended the round.
      ASSERT_EQ(injected, 0u) << "a faulted answer was taken";
      ASSERT_NE(kind, Kind::kLate) << "a late answer was taken";
      ASSERT_FALSE(close_mid_round) << "a round ran on a closed link";
      if (after_disturbance) ++recovered;
      after_disturbance = false;
    } else {
      ++interrupted;
      ASSERT_EQ(recorder_.records.size(), published) << "an interrupted round published";
      const bool explained = injected > 0 || kind == Kind::kLate || close_mid_round;
      ASSERT_TRUE(explained) << "a clean round failed (" << KindName(kind) << ")";
      after_disturbance = true;
    }
    server_->set_faults({});
    if (close_mid_round) {
      Reopen();
      ++reopens;
    }

    if (chance(random) >= kCommandChance) continue;
    // A command between rounds, under one fault kind on its only request.
    ++commands;
    const Kind fault = static_cast<Kind>(command_kind(random));
    ++command_faults[static_cast<int>(fault)];
    const bool switch_command = chance(random) < 0.3;
    std::string text;
    int target = 0;  // the coil's or register's value once written
    unit_.With([&](sim::UnitModel& m) {
      if (switch_command) {
        // Always the other position, so that a write shows.
        target = m.coil(kRunSwitchCoil) == 0 ? 1 : 0;
        text = target == 1 ? "100" : "102";
      } else {
        const int word = set_point(random);
        target = 10 * word;
        m.set_reg(kSetPointRegister, static_cast<std::uint16_t>(target ^ 1));
        text = "106:words:" + std::to_string(word);
      }
    });
    const int before_value = unit_.With([&](sim::UnitModel& m) {
      return switch_command ? m.coil(kRunSwitchCoil) : m.reg(kSetPointRegister);
    });
    SCOPED_TRACE("command " + text + " with " + KindName(fault));
    std::string error;
    const auto parsed = ParseHostCommand(text, error);
    ASSERT_TRUE(parsed) << error;
    CommandOutcome outcome;
    sim::ServerStats command_before, command_after;
    LinkCounters link_command_before;
    for (int tries = 1;; ++tries) {
      server_->set_faults(FaultsOf(fault, 1.0, static_cast<std::uint32_t>(round)));
      command_before = server_->stats();
      link_command_before = link_->counters();
      outcome = Quietly([&] { return CallDeviceCommand(device(), *driver_, *parsed); });
      command_after = server_->stats();
      server_->set_faults({});
      ASSERT_EQ(command_after.requests - command_before.requests, 1u);
      if (!LateUnderLoad(link_command_before, command_before, fault)) break;
      ASSERT_EQ(outcome.result, -1) << "a command was confirmed past a time-out";
      ASSERT_LT(tries, kMaxTries) << "a clean answer came late in every try";
      ++run_again;
      // As it was before the try: the unit may have taken the write.
      unit_.With([&](sim::UnitModel& m) {
        if (switch_command) {
          m.set_coil(kRunSwitchCoil, static_cast<std::uint8_t>(before_value));
        } else {
          m.set_reg(kSetPointRegister, static_cast<std::uint16_t>(before_value));
        }
      });
    }
    if (fault != Kind::kNoAnswer && fault != Kind::kLate) {
      ExpectFaultsSeenAsSuch(link_command_before, command_before);
    }

    const bool applied = fault == Kind::kNone || fault == Kind::kWrongEcho ||
                         fault == Kind::kBadCrc || fault == Kind::kLate;
    const int value = unit_.With([&](sim::UnitModel& m) {
      return switch_command ? m.coil(kRunSwitchCoil) : m.reg(kSetPointRegister);
    });
    EXPECT_EQ(value, applied ? target : before_value);
    int expected = -1;
    if (fault == Kind::kNone) expected = 1;
    if (fault == Kind::kWrongEcho) expected = 3;
    ASSERT_EQ(outcome.result, expected);
    if (fault != Kind::kNone) after_disturbance = true;
  }
  // Polling carries on after the last fault too.
  TagUnit(kRounds + 1);
  const bool last_done = Quietly([&] { return driver_->RunRound(device()); });
  ASSERT_TRUE(last_done);
  EXPECT_EQ(StaleBlock(recorder_.records.back(), kRounds + 1), "");

  const sim::ServerStats stats = server_->stats();
  const LinkCounters counters = link_->counters();
  const std::uint64_t late_commands =
      static_cast<std::uint64_t>(command_faults[static_cast<int>(Kind::kLate)]);
  EXPECT_GE(counters.timeouts, stats.no_answer + static_cast<std::uint64_t>(late) + late_commands);

  std::cout << "pty soak: " << kRounds << " rounds attempted, " << completed << " completed, "
            << interrupted << " interrupted; faults injected: " << stats.no_answer << " no answer, "
            << stats.bad_crc << " bad CRC, " << stats.exceptions << " exception, "
            << stats.wrong_echo << " wrong echo, " << late + late_commands << " late answer; "
            << reopens << " closes mid-round and reopens; " << commands << " commands ("
            << command_faults[static_cast<int>(Kind::kNone)] << " clean); " << checked
            << " records checked; " << recovered << " recoveries; " << run_again
            << " rounds or commands run again after a clean answer came late under load\n";
  EXPECT_EQ(checked, completed);
  EXPECT_EQ(soak_link_->unsettled(), 0);
  EXPECT_EQ(reopens, kRounds / kReopenEvery);
  EXPECT_GT(completed, kRounds / 3);
  EXPECT_GT(interrupted, kRounds / 5);
  // Polling came back right after a fault or a reopen, many times over.
  EXPECT_GT(recovered, 10);
}

}  // namespace
}  // namespace smd
