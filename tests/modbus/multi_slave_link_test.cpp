// Our libmodbus link on one RS-485 line with several units: after
// SelectSlave(n) its requests reach slave n and no other.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "modbus/libmodbus_link.h"
#include "sim/slave_server.h"

namespace smd {
namespace {

TEST(MultiSlaveLink, SelectSlaveReachesThatUnitOnTheSharedLine) {
  constexpr std::array<int, 2> kSlaves = {2, 9};
  std::array<sim::SimulatedUnit, kSlaves.size()> units;
  for (std::size_t i = 0; i < kSlaves.size(); ++i) {
    units[i].set_frozen(true);
    units[i].With([&](sim::UnitModel& m) { m.set_reg(700, static_cast<std::uint16_t>(500 + i)); });
  }
  const auto server = sim::SlaveServer::OnPty(
      {{kSlaves[0], &units[0], {}}, {kSlaves[1], &units[1], {}}}, sim::LineOptions{});
  LinkSettings settings;
  settings.serial.device = server->device_path();
  settings.slave = kSlaves[0];
  settings.response_timeout = std::chrono::seconds(5);  // every request here is answered
  LibmodbusLink link(settings);
  std::string error;
  ASSERT_TRUE(link.Open(error)) << error;

  // Back and forth, so that a link stuck on one address shows.
  for (const std::size_t i : {1, 0, 1}) {
    SCOPED_TRACE(testing::Message() << "slave " << kSlaves[i]);
    link.SelectSlave(kSlaves[i]);
    ModbusAnswer answer;
    const LinkError failure = link.Execute({RequestKind::kReadRegisters, 700, 1, {}}, answer);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_EQ(answer.words, std::vector<std::uint16_t>{static_cast<std::uint16_t>(500 + i)});
  }
  ModbusAnswer echo;
  link.SelectSlave(kSlaves[1]);
  const LinkError failure = link.Execute({RequestKind::kWriteRegister, 11, 1, {230}}, echo);
  ASSERT_FALSE(failure) << failure.message;
  EXPECT_EQ(units[1].With([](sim::UnitModel& m) { return m.reg(11); }), 230);
  EXPECT_EQ(units[0].With([](sim::UnitModel& m) { return m.reg(11); }), 240);
  EXPECT_EQ(server->stats(kSlaves[0]).requests, 1u);
  EXPECT_EQ(server->stats(kSlaves[1]).requests, 3u);
}

}  // namespace
}  // namespace smd
