// A unit's trend samples with the real plug-in on the in-memory link and
// round start times the test chooses, heard through the unit's fan-out as
// on a site: which rounds take a sample (the first completed one, then one
// per period on a fixed grid, none from a failed round), that each lands
// in its own round's history batch (the fan-out hands the batch over only
// after its sinks), that only the snapshot's numeric members are sampled,
// and that a round where a sample is due and a client watches the unit
// reads the snapshot once, its text only for a client that reads the text.
#include "host/sinks/trend_sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/board/site_board.h"
#include "host/device_calls/device_calls.h"
#include "host/device_calls/round_snapshot.h"
#include "host/device_calls/trend_values.h"
#include "host/history/history_writer.h"
#include "host/sinks/device_services.h"
#include "host/sinks/round_fan_out.h"
#include "host/site/board_publisher.h"
#include "tests/harness/device_on_link.h"

namespace smd {
namespace {

using namespace std::chrono_literals;

// Tenths of a degree and of a percent.
constexpr std::uint16_t kReturnAirRegister = 707;
constexpr std::uint16_t kReturnHumidityRegister = 708;

// Keeps every batch the writer saves, in order.
class SavedBatches : public HistoryTarget {
 public:
  SaveOutcome Save(const HistoryBatch& batch, std::string& /*error*/) override {
    batches.push_back(batch);
    return SaveOutcome::kSaved;
  }
  std::vector<HistoryBatch> batches;
};

class TrendSamplerTest : public ::testing::Test {
 protected:
  TrendSamplerTest() {
    unit_.Attach(&services_);
    unit_.Configure(1);
  }

  // The unit's fan-out, handing each round to `sinks` in that order.
  std::unique_ptr<RoundFanOut> FanOut(std::vector<RoundSink*> sinks) {
    auto rounds = std::make_unique<RoundFanOut>(unit_.modbus(), services_);
    rounds->set_sinks(std::move(sinks));
    return rounds;
  }

  // A round of the unit that began `at` after the start: a real one over
  // the in-memory link when `completed`, else one that failed at once.
  void Round(RoundFanOut& rounds, WorkerClock::Duration at, bool completed) {
    RoundReport report;
    report.number = ++rounds_;
    report.started = kStart + at;
    if (completed) report.completed = unit_.driver.RunRound(unit_.modbus());
    ASSERT_EQ(report.completed, completed);
    rounds.OnRound(unit_.modbus(), report);
  }

  // Every saved batch; failed rounds leave none, each completed round one
  // with its record.
  std::vector<HistoryBatch> Saved() {
    writer_.Finish();
    return target_.batches;
  }

  static constexpr WorkerClock::TimePoint kStart = WorkerClock::TimePoint{} + 1h;
  SavedBatches target_;
  HistoryWriter writer_{target_, nullptr};
  DeviceServices services_{1, nullptr, &writer_};
  harness::DeviceOnLink unit_;
  std::uint64_t rounds_ = 0;
};

TEST_F(TrendSamplerTest, FirstCompletedRoundThenOnePerPeriodOnAFixedGrid) {
  TrendSampler sampler({"回风温度"}, 60s, services_);
  const std::unique_ptr<RoundFanOut> rounds = FanOut({&sampler});
  const struct {
    WorkerClock::Duration at;  // the round's start
    bool completed;
    bool sampled;
    const char* why;
  } kRounds[] = {
      {0s, false, false, "a failed round takes none, not even the first"},
      {10s, true, true, "the first completed round"},
      {20s, true, false, "within the period"},
      {69999ms, true, false, "a hair before the period is over"},
      {70s, true, true, "the period is over: the next is due at 130 s"},
      {130s, false, false, "due, but failed"},
      {140s, true, true, "the sample 130 s missed"},
      {189s, true, false, "the grid stands: due at 190 s, not 200 s"},
      {190s, true, true, "due on the grid"},
      {500s, true, true, "after a long gap: one sample for the periods missed"},
      {549s, true, false, "the grid goes on from 190 s: due at 550 s"},
      {550s, true, true, "due on the grid"},
  };
  std::vector<bool> expected;
  for (const auto& round : kRounds) {
    SCOPED_TRACE(round.why);
    Round(*rounds, round.at, round.completed);
    if (round.completed) expected.push_back(round.sampled);
  }
  std::vector<bool> sampled;
  for (const HistoryBatch& batch : Saved()) {
    // The sample lands in its own round's batch, beside the round's record.
    EXPECT_EQ(batch.records.size(), 1u);
    sampled.push_back(!batch.trends.empty());
  }
  EXPECT_EQ(sampled, expected);
}

// A sample reads the snapshot as the round left it. Members the snapshot
// does not have, or has as text, are left out; the others keep the order
// the site gave them.
TEST_F(TrendSamplerTest, SamplesTheNumericMembersOfTheSnapshot) {
  TrendSampler sampler({"回风湿度", "1#电加热", "no such member", "回风温度"}, 1s, services_);
  const std::unique_ptr<RoundFanOut> rounds = FanOut({&sampler});
  unit_.model.set_reg(kReturnAirRegister, 253);
  unit_.model.set_reg(kReturnHumidityRegister, 505);
  Round(*rounds, 0s, true);

  const std::vector<HistoryBatch> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  const std::vector<HistoryTrend>& trends = saved[0].trends;
  ASSERT_EQ(trends.size(), 2u);
  EXPECT_EQ(trends[0].key, "回风湿度");
  // The plug-in gives tenths as a single-precision quotient.
  EXPECT_FLOAT_EQ(static_cast<float>(trends[0].value), 50.5f);
  EXPECT_EQ(trends[1].key, "回风温度");
  EXPECT_FLOAT_EQ(static_cast<float>(trends[1].value), 25.3f);
  for (const HistoryTrend& trend : trends) {
    EXPECT_EQ(trend.device, 1u);
    EXPECT_EQ(trend.time.size(), std::string("YYYY-MM-DD HH:MM:SS").size()) << trend.time;
  }
}

// How often the device was asked for its snapshot in each form: the
// plug-in says each of its DeviceIoControl calls on standard output.
struct SnapshotCalls {
  int documents = 0;
  int texts = 0;
};

SnapshotCalls CountSnapshotCalls(const std::string& output) {
  const auto count = [&output](int code) {
    const std::string call = "Ventorq::DeviceIoControl " + std::to_string(code) + "\n";
    int calls = 0;
    for (auto at = output.find(call); at != std::string::npos; at = output.find(call, at + 1)) {
      ++calls;
    }
    return calls;
  };
  return {count(kSnapshotDocumentCode), count(kSnapshotTextCode)};
}

// The trend sampler and the board's publisher are sinks of the same round.
// In a round where a sample is due and a client watches the unit, both get
// their values from one read of the snapshot's document, whichever asks
// first; its text is built only for a client that reads the text; in a
// round where nobody wants either, there is none.
TEST_F(TrendSamplerTest, OneSnapshotReadARoundForTheSampleAndTheBoard) {
  const struct {
    const char* name;
    bool due;          // the round is the first, else 10 s into the 60 s period
    bool stream;       // an event stream is open: the unit's values are watched
    bool text_read;    // a client read the unit's snapshot text just before
    bool board_first;  // the board's publisher hears the round before the sampler
    SnapshotCalls calls;
  } kCases[] = {
      {"a sample due and the unit watched", true, true, false, false, {1, 0}},
      {"the same, the board first", true, true, false, true, {1, 0}},
      {"a sample due and a client reading the text", true, false, true, false, {1, 1}},
      {"the same, the board first", true, false, true, true, {1, 1}},
      {"only a sample due", true, false, false, false, {1, 0}},
      {"only the unit watched", false, true, false, false, {1, 0}},
      {"only a client reading the text", false, false, true, false, {1, 1}},
      {"neither", false, false, false, false, {0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteBoard board("site");
    const std::size_t bus = board.AddBus("bus", "in memory", {});
    const std::size_t unit = board.AddUnit({1, bus, 1, "ventorq.so", {"回风温度"}, {}});
    BoardPublisher publisher;
    publisher.set_seat({&board, unit, {"回风温度"}});
    TrendSampler sampler({"回风温度"}, 60s, services_);
    const std::unique_ptr<RoundFanOut> rounds =
        c.board_first ? FanOut({&publisher, &sampler}) : FanOut({&sampler, &publisher});
    if (!c.due) Round(*rounds, 0s, true);  // takes this period's sample, unwatched
    std::unique_ptr<BoardSubscription> stream;
    if (c.stream) stream = board.Subscribe(64);
    if (c.text_read) board.MarkRead(unit, SiteBoard::Clock::now(), true);

    testing::internal::CaptureStdout();
    Round(*rounds, c.due ? 0s : 10s, true);
    const SnapshotCalls calls = CountSnapshotCalls(testing::internal::GetCapturedStdout());
    EXPECT_EQ(calls.documents, c.calls.documents);
    EXPECT_EQ(calls.texts, c.calls.texts);

    // Each got what it wanted from that read.
    const UnitView view = board.Unit(unit, true);
    EXPECT_EQ(view.snapshot.has_value(), c.text_read);
    EXPECT_EQ(!view.values.empty(), c.stream || c.text_read);
  }
  // The sample read for a due round landed in its batch: the measured round
  // where one was due, else the round before it.
  std::vector<bool> sampled;
  for (const HistoryBatch& batch : Saved()) sampled.push_back(!batch.trends.empty());
  EXPECT_EQ(sampled, (std::vector<bool>{true, true, true, true, true, true, false, true, false,
                                        true, false}));
}

// Values are read from the device's live document, not from its text
// parsed back: every numeric member gives the very number the text would,
// whatever the unit's registers hold.
TEST_F(TrendSamplerTest, TheDocumentGivesEveryValueItsTextWould) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    // Plausible tenths, then any word.
    const unsigned range = seed < 3 ? 1000 : 0x10000;
    std::mt19937 random(seed);
    for (int address = 0; address < 1024; ++address) {
      unit_.model.set_reg(address, static_cast<std::uint16_t>(random() % range));
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(unit_.driver.RunRound(unit_.modbus()));
    const std::optional<std::string> text = QuerySnapshotText(unit_.modbus());
    const Json::Value* document = QuerySnapshotDocument(unit_.modbus());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(text.has_value());
    ASSERT_NE(document, nullptr);
    Json::Value parsed;
    ASSERT_TRUE(ParseSnapshotText(*text, parsed));
    const std::vector<std::string> keys = parsed.getMemberNames();
    const TrendValues from_text = ReadTrendValues(parsed, keys);
    EXPECT_GT(from_text.size(), 30u);  // the readings and settings
    EXPECT_EQ(ReadTrendValues(*document, keys), from_text);
  }
}

// A device that hands out no document: its text, as a plug-in without
// code 803 answers.
class TextOnlyDevice : public SPModbus {
 public:
  explicit TextOnlyDevice(std::string text) : text_(std::move(text)) {}
  int process_payload(tab_type /*table*/, unsigned int /*count*/) override { return 0; }
  bool LoadFromCache(const unsigned char* /*data*/, int /*len*/) override { return false; }
  void RoundDone() override {}
  int DeviceIoControl(int code, const void* /*in*/, int /*in_len*/, void* out, int out_size,
                      int& out_len) override {
    ++calls[code];
    if (code != kSnapshotTextCode || text_.empty()) return -1;
    out_len = static_cast<int>(text_.size());
    if (out_size < out_len) return -1;
    std::memcpy(out, text_.data(), text_.size());
    return 0;
  }
  std::map<int, int> calls;

 private:
  std::string text_;
};

// Without a document the text is read and parsed once a round, for all who
// want the values; a text that is no JSON, or none, gives no values.
TEST(RoundSnapshotTest, ADeviceWithoutADocumentGivesItsTextReadOnceARound) {
  const struct {
    const char* name;
    std::string text;
    bool document;
  } kCases[] = {
      {"a JSON text", R"({"回风温度": 24.5, "机组状态": "运行"})", true},
      {"a text that is no JSON", "回风温度=24.5", false},
      {"no text", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TextOnlyDevice device(c.text);
    RoundSnapshot snapshot(device);
    for (int round = 1; round <= 2; ++round) {
      const Json::Value* document = snapshot.Document();
      EXPECT_EQ(snapshot.Document(), document);
      snapshot.Text();
      ASSERT_EQ(document != nullptr, c.document);
      if (document != nullptr) {
        EXPECT_EQ(ReadTrendValues(*document, {"机组状态", "回风温度"}),
                  (TrendValues{{"回风温度", 24.5}}));
      }
      snapshot.EndRound();
      EXPECT_EQ(device.calls[kSnapshotDocumentCode], round);
      EXPECT_EQ(device.calls[kSnapshotTextCode], round);
    }
  }
}

}  // namespace
}  // namespace smd
