// The libmodbus link against the simulated unit served on a pseudo-terminal
// pair: libmodbus frames both ends, the device is the real plug-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/device_calls/device_calls.h"
#include "host_test_support.h"
#include "modbus/libmodbus_link.h"
#include "sim/slave_server.h"

namespace smd {
namespace {

using namespace std::chrono_literals;

// Where nothing is to time out: every answer comes at once, in a few
// milliseconds, and this is far beyond what a machine ten times slower
// adds to that.
constexpr std::chrono::milliseconds kPatient = 5000ms;
// For the tests that wait a time-out out (no answer, the quiet line after
// a bad CRC, a late answer), each costing a second or two; still some
// twenty times what a clean answer takes on a machine ten times slower.
constexpr std::chrono::milliseconds kTimeout = 1000ms;

class PtyLinkTest : public ::testing::Test {
 protected:
  PtyLinkTest() {
    // Readings stay put, so a record read over the line can be compared
    // with the model afterwards.
    unit_.set_frozen(true);
    server_ = sim::SlaveServer::OnPty(unit_, sim::LineOptions{}, sim::FaultOptions{});
    OpenLink(kPatient);
    device_ = testing_support::Plugin().CreateDevice();
    DeviceAccess::Attach(*device_, &recorder_);
    device_->Init({}, 1, Json::objectValue);
    device_->InitSetting(Json::objectValue);
  }

  // A new link to the unit, with `timeout` for every answer.
  void OpenLink(std::chrono::milliseconds timeout) {
    driver_.reset();
    link_.reset();
    LinkSettings settings;
    settings.serial.device = server_->device_path();
    settings.response_timeout = timeout;
    link_ = std::make_unique<LibmodbusLink>(settings);
    std::string error;
    opened_ = link_->Open(error);
    EXPECT_TRUE(opened_) << error;
    driver_ = std::make_unique<ExchangeDriver>(*link_);
  }

  SPModbus& device() { return static_cast<SPModbus&>(*device_); }
  bool RunRound() { return driver_->RunRound(device()); }
  CommandOutcome Command(const std::string& text) {
    std::string error;
    const auto parsed = ParseHostCommand(text, error);
    EXPECT_TRUE(parsed) << error;
    return CallDeviceCommand(device(), *driver_, *parsed);
  }
  void SetFaults(const sim::FaultOptions& faults) { server_->set_faults(faults); }

  sim::SimulatedUnit unit_;
  std::unique_ptr<sim::SlaveServer> server_;
  std::unique_ptr<LibmodbusLink> link_;
  std::unique_ptr<ExchangeDriver> driver_;
  testing_support::Recorder recorder_;
  std::unique_ptr<SMDSPDevice> device_;
  bool opened_ = false;
};

TEST_F(PtyLinkTest, RoundRecordEqualsTheModelByteForByte) {
  ASSERT_TRUE(opened_);
  // A register whose bytes differ and an active alarm coil show byte order
  // and bit unpacking going wrong.
  unit_.With([](sim::UnitModel& m) {
    m.set_reg(700, 0xABCD);
    m.set_coil(19, 1);
  });
  ASSERT_TRUE(RunRound());
  ASSERT_EQ(recorder_.records.size(), 1u);
  const std::vector<unsigned char> expected = host_test::ReferenceRecord(unit_);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(host_test::Polled(recorder_.records[0]), host_test::Polled(expected));
  EXPECT_EQ(recorder_.records[0][16], 0xCD);  // register 700, host byte order
  EXPECT_EQ(recorder_.records[0][17], 0xAB);
  EXPECT_EQ(recorder_.records[0][38 + 19], 1);  // alarm coil 19
  EXPECT_EQ(link_->counters().requests, 23u);
}

TEST_F(PtyLinkTest, EachCommandKindChangesTheUnitAndIsConfirmed) {
  ASSERT_TRUE(opened_);
  struct Case {
    const char* command;
    bool coil;
    std::vector<std::pair<int, int>> expected;  // address, value afterwards
  };
  const Case kCases[] = {
      {"100", true, {{176, 1}}},
      {"102", true, {{176, 0}}},
      {"106:words:24", false, {{11, 240}}},
      {"110:words:55", false, {{1, 550}}},
      {"206:words:500,42", false, {{500, 42}}},
      {"210:words:600,7,8,9", false, {{600, 7}, {601, 8}, {602, 9}}},
      {R"(310:text:{"signal_id":"150800310010","SetValue":"21"})", false, {{11, 210}}},
      {"320:text:601500201001", true, {{276, 1}}},
      {"320:text:601500200001", true, {{276, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    // Start from other values, so that the write is what changes them.
    unit_.With([&](sim::UnitModel& m) {
      for (const auto& [address, value] : c.expected) {
        if (c.coil)
          m.set_coil(address, value == 0 ? 1 : 0);
        else
          m.set_reg(address, static_cast<std::uint16_t>(value + 1));
      }
    });
    const CommandOutcome outcome = Command(c.command);
    EXPECT_EQ(outcome.result, 1);
    unit_.With([&](sim::UnitModel& m) {
      for (const auto& [address, value] : c.expected) {
        EXPECT_EQ(c.coil ? m.coil(address) : m.reg(address), value) << "address " << address;
      }
    });
  }
}

TEST_F(PtyLinkTest, WrongEchoFailsTheCommand) {
  ASSERT_TRUE(opened_);
  sim::FaultOptions faults;
  faults.wrong_echo = 1;
  SetFaults(faults);
  for (const char* command : {"100", "106:words:24", "210:words:600,1,2"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Command(command).result, 3);
  }
}

TEST_F(PtyLinkTest, FaultedRoundPublishesNothingAndPollingRecovers) {
  OpenLink(kTimeout);
  ASSERT_TRUE(opened_);
  struct Case {
    const char* name;
    sim::FaultOptions faults;
    std::uint64_t LinkCounters::*counter;
  };
  sim::FaultOptions no_answer, bad_crc, exception;
  no_answer.no_answer = 1;
  bad_crc.bad_crc = 1;
  exception.exception = 1;
  const Case kCases[] = {
      {"no answer", no_answer, &LinkCounters::timeouts},
      {"bad CRC", bad_crc, &LinkCounters::crc_errors},
      {"exception", exception, &LinkCounters::exceptions},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t records = recorder_.records.size();
    const LinkCounters before = link_->counters();
    SetFaults(c.faults);
    EXPECT_FALSE(RunRound());
    EXPECT_EQ(recorder_.records.size(), records);
    EXPECT_EQ(recorder_.history.size(), records);
    const LinkCounters after = link_->counters();
    // The chain stops at the first failed request.
    EXPECT_EQ(after.requests - before.requests, 1u);
    EXPECT_EQ(after.*c.counter - before.*c.counter, 1u);

    SetFaults({});
    ASSERT_TRUE(RunRound());
    ASSERT_EQ(recorder_.records.size(), records + 1);
    EXPECT_EQ(host_test::Polled(recorder_.records.back()),
              host_test::Polled(host_test::ReferenceRecord(unit_)));
  }
}

TEST_F(PtyLinkTest, LateAnswerIsDrainedNotTakenForTheNextRequest) {
  OpenLink(kTimeout);
  ASSERT_TRUE(opened_);
  sim::FaultOptions slow;
  // Held back from the unit's receipt of the request, which is after the
  // link started its time-out: late on any machine.
  slow.delay_ms = static_cast<int>(kTimeout.count()) + 30;
  SetFaults(slow);
  EXPECT_FALSE(RunRound());
  SetFaults({});
  // Taken for the next request, the late answer would shift every answer
  // of the round by one and fail it.
  ASSERT_TRUE(RunRound());
  EXPECT_EQ(host_test::Polled(recorder_.records.back()),
            host_test::Polled(host_test::ReferenceRecord(unit_)));
  EXPECT_EQ(link_->counters().timeouts, 1u);
}

}  // namespace
}  // namespace smd
