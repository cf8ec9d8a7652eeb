// A unit's round fan-out with the real plug-in on the in-memory link: each
// round's sinks get the alarm transitions that round committed and no
// other round's, the host's communication-lost alarm with the round that
// changed it (after the device's own), and a failed round's request
// failure; the round's history batch holds the same transitions as its
// outcome, so the history and the sinks never disagree about a round.
#include "host/sinks/round_fan_out.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/bus/lost_after.h"
#include "host/history/history_writer.h"
#include "host/sinks/device_services.h"
#include "host/sinks/round_outcome.h"
#include "tests/harness/device_on_link.h"

namespace smd {
namespace {

// The filter's differential pressure alarm, raised by coil 19.
constexpr int kFilterCoil = 19;
constexpr char kFilterAlarm[] = "602400101013";

using Transitions = std::vector<std::pair<std::string, bool>>;  // id, active

class SavedBatches : public HistoryTarget {
 public:
  SaveOutcome Save(const HistoryBatch& batch, std::string& /*error*/) override {
    batches.push_back(batch);
    return SaveOutcome::kSaved;
  }
  std::vector<HistoryBatch> batches;
};

// What each round's outcome said, as a sink saw it.
class SeenRounds : public RoundSink {
 public:
  struct Seen {
    Transitions alarms;
    bool failure = false;
  };
  void OnRound(const RoundOutcome& outcome) override {
    Seen seen;
    for (const AlarmChange& change : outcome.alarms)
      seen.alarms.emplace_back(change.id, change.active);
    seen.failure = !outcome.failure.empty();
    rounds.push_back(seen);
  }
  std::vector<Seen> rounds;
};

TEST(RoundFanOutTest, EachRoundsSinksGetWhatThatRoundCommitted) {
  const struct {
    const char* what;
    bool answers;                       // false: every request times out
    bool filter_dirty;                  // its alarm coil raised
    CommunicationChange communication;  // as the worker reports it
    Transitions alarms;
  } kRounds[] = {
      {"the alarm raised", true, true, CommunicationChange::kUnchanged, {{kFilterAlarm, true}}},
      {"still raised: not said again", true, true, CommunicationChange::kUnchanged, {}},
      {"no answer: communication lost",
       false,
       true,
       CommunicationChange::kLost,
       {{kCommunicationLostId, true}}},
      {"no answer still", false, true, CommunicationChange::kUnchanged, {}},
      {"back, and the alarm cleared meanwhile",
       true,
       false,
       CommunicationChange::kBack,
       {{kFilterAlarm, false}, {kCommunicationLostId, false}}},
  };
  SavedBatches target;
  HistoryWriter writer(target, nullptr);
  DeviceServices services(1, nullptr, &writer);
  harness::DeviceOnLink unit(&services);
  ASSERT_TRUE(unit.Configure(1));
  SeenRounds seen;
  RoundFanOut fan_out(unit.modbus(), services);
  fan_out.set_sinks({&seen});

  // A round leaves a batch when it saved a record or committed a transition.
  std::vector<Transitions> expected_batches;
  std::uint64_t number = 0;
  testing::internal::CaptureStdout();  // the plug-in's chatter
  for (const auto& round : kRounds) {
    SCOPED_TRACE(round.what);
    unit.model.set_coil(kFilterCoil, round.filter_dirty ? 1 : 0);
    unit.link.set_fault([&round](const ModbusRequest&, std::size_t) {
      return round.answers ? LinkError{} : LinkError{LinkErrorKind::kTimeout, 0, "timed out"};
    });
    RoundReport report;
    report.number = ++number;
    report.completed = unit.driver.RunRound(unit.modbus());
    ASSERT_EQ(report.completed, round.answers);
    report.communication = round.communication;
    fan_out.OnRound(unit.modbus(), report);

    ASSERT_EQ(seen.rounds.size(), number);
    EXPECT_EQ(seen.rounds.back().alarms, round.alarms);
    EXPECT_EQ(seen.rounds.back().failure, !round.answers);
    if (round.answers || !round.alarms.empty()) expected_batches.push_back(round.alarms);
  }
  testing::internal::GetCapturedStdout();
  writer.Finish();
  std::vector<Transitions> saved;
  for (const HistoryBatch& batch : target.batches) {
    saved.emplace_back();
    for (const HistoryAlarm& alarm : batch.alarms) {
      saved.back().emplace_back(alarm.alarm_id, alarm.active);
    }
  }
  EXPECT_EQ(saved, expected_batches);
}

}  // namespace
}  // namespace smd
