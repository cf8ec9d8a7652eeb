// The simulated unit's own behaviour, driven by explicit time steps: its
// starting values, the run switch at two coils, readings settling toward
// their targets, run-time counters, and the alarm output.
#include "sim/simulated_unit.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

constexpr double kHour = 3600;

class SimulatedUnitTest : public testing::Test {
 protected:
  std::uint16_t Reg(int address) {
    return unit_.With([&](sim::UnitModel& m) { return m.reg(address); });
  }
  std::uint8_t Coil(int address) {
    return unit_.With([&](sim::UnitModel& m) { return m.coil(address); });
  }
  void SetReg(int address, std::uint16_t value) {
    unit_.With([&](sim::UnitModel& m) { m.set_reg(address, value); });
  }
  void SetCoil(int address, std::uint8_t value) {
    unit_.With([&](sim::UnitModel& m) { m.set_coil(address, value); });
  }
  bool Running() { return Reg(276) == 1; }

  sim::SimulatedUnit unit_;
};

TEST_F(SimulatedUnitTest, StartsAsARunningUnitAtRest) {
  const std::pair<int, std::uint16_t> kRegisters[] = {
      {0, 180},   {11, 240},  {1, 500},   {13, 1},    {276, 1},    {275, 1},  {274, 1},
      {703, 180}, {707, 240}, {708, 500}, {713, 380}, {400, 1450}, {604, 80}, {720, 18250},
  };
  for (const auto& [address, value] : kRegisters) {
    SCOPED_TRACE(address);
    EXPECT_EQ(Reg(address), value);
  }
  const std::pair<int, std::uint8_t> kCoils[] = {
      {176, 1}, {276, 1}, {256, 1}, {257, 1}, {260, 1}, {266, 0}, {267, 0}, {0, 0}, {175, 0},
  };
  for (const auto& [address, value] : kCoils) {
    SCOPED_TRACE(address);
    EXPECT_EQ(Coil(address), value);
  }
  // At rest: a minute later the readings are where they were.
  unit_.Advance(60);
  EXPECT_EQ(Reg(707), 240);
  EXPECT_EQ(Reg(708), 500);
  EXPECT_EQ(Reg(703), 180);
}

TEST_F(SimulatedUnitTest, EitherSwitchCoilMovesTheOneSwitch) {
  using Writes = std::vector<std::pair<int, std::uint8_t>>;
  const struct {
    const char* name;
    std::vector<Writes> steps;  // coil writes, each group followed by a time step
    bool running;
  } kCases[] = {
      {"panel off", {{{176, 0}}}, false},
      {"signal off", {{{276, 0}}}, false},
      {"panel off, then signal on", {{{176, 0}}, {{276, 1}}}, true},
      {"signal off, then panel on", {{{276, 0}}, {{176, 1}}}, true},
      {"on while running", {{{176, 1}}}, true},
      {"both off in one step", {{{176, 0}, {276, 0}}}, false},
      {"a coil byte of 2 is on", {{{176, 0}}, {{276, 2}}}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetCoil(176, 1);
    SetCoil(276, 1);
    unit_.Advance(0);
    ASSERT_TRUE(Running());
    for (const Writes& step : c.steps) {
      for (const auto& [coil, value] : step) SetCoil(coil, value);
      unit_.Advance(0);
    }
    EXPECT_EQ(Running(), c.running);
    EXPECT_EQ(Coil(176), c.running ? 1 : 0);  // both read back the position
    EXPECT_EQ(Coil(276), c.running ? 1 : 0);
    EXPECT_EQ(Reg(275), c.running ? 1 : 0);
    EXPECT_EQ(Reg(274), c.running ? 1 : 0);
    EXPECT_EQ(Reg(400), c.running ? 1450 : 0);
    EXPECT_EQ(Coil(256), c.running ? 1 : 0);
    EXPECT_EQ(Coil(266), c.running ? 0 : 1);  // the heater belt warms a stopped compressor
  }
}

TEST_F(SimulatedUnitTest, RunningReadingsSettleOnTheirSetPoints) {
  const struct {
    int set_point;
    int reading;
    std::uint16_t from;
    std::uint16_t to;
  } kCases[] = {
      {11, 707, 240, 220},  // return air temperature
      {1, 708, 500, 450},   // return humidity
      {0, 703, 180, 200},   // supply air temperature
  };
  for (const auto& c : kCases) SetReg(c.set_point, c.to);
  unit_.Advance(30);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reading);
    const int moved = Reg(c.reading);
    EXPECT_NE(moved, c.from);
    EXPECT_NE(moved, c.to);
    EXPECT_EQ(moved - c.from > 0, c.to - c.from > 0);  // on its way, not past
    EXPECT_EQ(c.to - moved > 0, c.to - c.from > 0);
  }
  // One long step lands where many short ones would.
  unit_.Advance(kHour);
  for (const auto& c : kCases) EXPECT_EQ(Reg(c.reading), c.to) << c.reading;
}

TEST_F(SimulatedUnitTest, AWrittenReadingSettlesFromWhereItWasWritten) {
  SetReg(707, 300);
  unit_.Advance(5);
  EXPECT_LT(Reg(707), 300);
  EXPECT_GT(Reg(707), 290);
}

TEST_F(SimulatedUnitTest, StoppedUnitWarmsToTheRoomAndStopsCounting) {
  SetCoil(176, 0);
  unit_.Advance(10 * kHour);
  EXPECT_EQ(Reg(707), 280);
  EXPECT_EQ(Reg(703), 280);
  EXPECT_EQ(Reg(708), 550);
  EXPECT_EQ(Reg(720), 18250);
  EXPECT_EQ(Reg(723), 16480);
}

TEST_F(SimulatedUnitTest, RunTimeCountsWholeHoursOfTheOutputsThatAreOn) {
  unit_.Advance(kHour / 2);
  EXPECT_EQ(Reg(720), 18250);
  unit_.Advance(kHour / 2);
  unit_.Advance(2 * kHour);
  EXPECT_EQ(Reg(720), 18253);  // supply fan
  EXPECT_EQ(Reg(723), 16483);  // compressor
  EXPECT_EQ(Reg(725), 17023);  // outdoor fan
  EXPECT_EQ(Reg(721), 2310);   // humidifier: off
  EXPECT_EQ(Reg(727), 0);      // refrigerant pump: never runs
  // A counter at its top stays there.
  SetReg(720, 0xFFFF);
  unit_.Advance(2 * kHour);
  EXPECT_EQ(Reg(720), 0xFFFF);
}

TEST_F(SimulatedUnitTest, ReadingsStayInSixteenBits) {
  SetReg(11, 0xFFFF);
  SetReg(1, 0);
  unit_.Advance(100 * kHour);
  EXPECT_EQ(Reg(707), 0xFFFF);
  EXPECT_EQ(Reg(708), 0);
}

TEST_F(SimulatedUnitTest, AlarmsRaiseTheFaultOutputOnlyInTheirRange) {
  unit_.SetAlarm(7, true);
  EXPECT_EQ(Coil(7), 1);
  EXPECT_EQ(Coil(267), 1);
  unit_.SetAlarm(175, true);
  unit_.SetAlarm(7, false);
  EXPECT_EQ(Coil(267), 1);
  unit_.SetAlarm(175, false);
  EXPECT_EQ(Coil(267), 0);
  // Coil 176 is the run switch, not an alarm.
  unit_.SetAlarm(176, false);
  unit_.SetAlarm(-1, true);
  EXPECT_EQ(Coil(176), 1);
  // An alarm coil written by a master counts as well.
  SetCoil(3, 1);
  unit_.Advance(0);
  EXPECT_EQ(Coil(267), 1);
}

TEST_F(SimulatedUnitTest, FrozenUnitFollowsItsSwitchButHoldsItsReadings) {
  unit_.set_frozen(true);
  SetReg(11, 200);
  SetCoil(176, 0);
  unit_.Advance(10 * kHour);
  EXPECT_FALSE(Running());
  EXPECT_EQ(Reg(707), 240);
  EXPECT_EQ(Reg(720), 18250);
  unit_.set_frozen(false);
  unit_.Advance(10 * kHour);
  EXPECT_EQ(Reg(707), 280);
}

TEST_F(SimulatedUnitTest, AUnitCostsAFewKibibytesYetEveryAddressHoldsItsValue) {
  // A site of 8 lines with 125 units each keeps a thousand of them.
  const std::size_t fresh = unit_.bytes();
  EXPECT_LE(fresh, 8u * 1024);
  SetReg(65535, 7);
  SetCoil(40000, 1);
  SetReg(30000, 0);  // reads as zero already: costs nothing
  EXPECT_EQ(Reg(65535), 7);
  EXPECT_EQ(Coil(40000), 1);
  EXPECT_EQ(Reg(30000), 0);
  EXPECT_EQ(Reg(65534), 0);
  EXPECT_EQ(unit_.bytes(), fresh + 1024 * sizeof(std::uint16_t) + 1024 * sizeof(std::uint8_t));

  // A copy of the model holds its own values.
  sim::UnitModel copy = unit_.With([](sim::UnitModel& m) { return m; });
  copy.set_reg(65535, 8);
  copy.set_reg(11, 230);
  EXPECT_EQ(Reg(65535), 7);
  EXPECT_EQ(Reg(11), 240);
  EXPECT_EQ(copy.reg(0), 180);
  EXPECT_EQ(copy.coil(40000), 1);
}

}  // namespace
