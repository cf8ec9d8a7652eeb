// Several simulated units behind one pseudo-terminal or one TCP port, each
// at its own address, seen by a bare libmodbus master: each answers with its
// own state, a fault or a delay on one leaves the others answering, an
// address nobody serves gets nothing and the line goes on.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus_master.h"
#include "sim/slave_server.h"

namespace {

using sim_test::Master;

constexpr std::array<int, 3> kSlaves = {3, 7, 12};
constexpr int kUnserved = 5;
constexpr int kFailTimeoutMs = 250;  // the master's wait where no answer is to come
constexpr int kAnswerTimeoutMs = 5000;

enum class Transport { kPty, kTcp };

class MultiSlaveServerTest : public testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    std::vector<sim::SimulatedSlave> slaves;
    for (std::size_t i = 0; i < kSlaves.size(); ++i) {
      units_[i].set_frozen(true);  // compare values without racing the physics
      slaves.push_back({kSlaves[i], &units_[i], sim::FaultOptions{}});
    }
    if (GetParam() == Transport::kPty) {
      server_ = sim::SlaveServer::OnPty(slaves, sim::LineOptions{});
      master_ = Master::Rtu(server_->device_path());
    } else {
      server_ = sim::SlaveServer::OnTcp(slaves, "127.0.0.1", 0);
      master_ = Master::Tcp("127.0.0.1", server_->port());
    }
    ASSERT_TRUE(master_.Connect(kSlaves[0]));
    master_.set_timeout_ms(kAnswerTimeoutMs);
  }

  std::vector<std::uint16_t> ReadFrom(int slave, int address, int timeout_ms = kAnswerTimeoutMs) {
    modbus_set_slave(master_.get(), slave);
    master_.set_timeout_ms(timeout_ms);
    const auto words = master_.Registers(address, 1);
    const int error = errno;
    master_.set_timeout_ms(kAnswerTimeoutMs);
    errno = error;
    return words;
  }
  std::uint16_t Reg(std::size_t unit, int address) {
    return units_[unit].With([&](sim::UnitModel& m) { return m.reg(address); });
  }

  std::array<sim::SimulatedUnit, kSlaves.size()> units_;
  std::unique_ptr<sim::SlaveServer> server_;
  Master master_;
};

TEST_P(MultiSlaveServerTest, EachSlaveAnswersWithItsOwnUnit) {
  units_[1].SetAlarm(42, true);
  for (std::size_t i = 0; i < kSlaves.size(); ++i) {
    units_[i].With([&](sim::UnitModel& m) { m.set_reg(700, static_cast<std::uint16_t>(100 + i)); });
  }
  // Only the middle one is written to over the line.
  modbus_set_slave(master_.get(), kSlaves[1]);
  ASSERT_EQ(modbus_write_register(master_.get(), 11, 222), 1) << modbus_strerror(errno);

  for (std::size_t i = 0; i < kSlaves.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "slave " << kSlaves[i]);
    modbus_set_slave(master_.get(), kSlaves[i]);
    EXPECT_EQ(master_.Registers(700, 1),
              std::vector<std::uint16_t>{static_cast<std::uint16_t>(100 + i)})
        << modbus_strerror(errno);
    const auto alarms = master_.Coils(40, 4);
    ASSERT_EQ(alarms.size(), 4u) << modbus_strerror(errno);
    EXPECT_EQ(alarms[2], i == 1 ? 1 : 0);
    const std::uint16_t set_point = i == 1 ? 222 : 240;
    EXPECT_EQ(master_.Registers(11, 1), std::vector<std::uint16_t>{set_point});
    EXPECT_EQ(Reg(i, 11), set_point);

    const sim::ServerStats own = server_->stats(kSlaves[i]);
    const std::uint64_t asked = i == 1 ? 4 : 3;
    EXPECT_EQ(own.requests, asked);
    EXPECT_EQ(own.answers, asked);
  }
  EXPECT_EQ(server_->stats().requests, 10u);
  EXPECT_EQ(server_->stats().answers, 10u);
}

TEST_P(MultiSlaveServerTest, AFaultOnOneSlaveLeavesTheOthersAnswering) {
  sim::FaultOptions silent;
  silent.no_answer = 1;
  server_->set_faults(kSlaves[1], silent);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    EXPECT_EQ(ReadFrom(kSlaves[0], 0), std::vector<std::uint16_t>{180}) << modbus_strerror(errno);
    EXPECT_TRUE(ReadFrom(kSlaves[1], 0, kFailTimeoutMs).empty());
    EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);
    modbus_flush(master_.get());
    EXPECT_EQ(ReadFrom(kSlaves[2], 0), std::vector<std::uint16_t>{180}) << modbus_strerror(errno);
  }
  EXPECT_EQ(server_->stats(kSlaves[1]).no_answer, 2u);
  EXPECT_EQ(server_->stats(kSlaves[1]).sent, 0u);
  EXPECT_EQ(server_->stats(kSlaves[0]).no_answer, 0u);
  EXPECT_EQ(server_->stats(kSlaves[2]).answers, 2u);
  EXPECT_EQ(server_->stats().requests, 6u);
  EXPECT_EQ(server_->stats().no_answer, 2u);
}

TEST_P(MultiSlaveServerTest, AnAnswerHeldBackOnOneSlaveDoesNotHoldTheLine) {
  // Far beyond any wait here: had the server waited for it before reading
  // on, the other slave's answer could not come within its time-out.
  sim::FaultOptions slow;
  slow.delay_ms = 60000;
  server_->set_faults(kSlaves[0], slow);
  EXPECT_TRUE(ReadFrom(kSlaves[0], 0, kFailTimeoutMs).empty());
  EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);
  EXPECT_EQ(ReadFrom(kSlaves[2], 11), std::vector<std::uint16_t>{240}) << modbus_strerror(errno);
  EXPECT_EQ(server_->stats(kSlaves[0]).requests, 1u);
  EXPECT_EQ(server_->stats(kSlaves[0]).sent, 0u);
  // Destroying the server does not wait for the held answer either: the
  // test's own time-out would end a hang.
}

TEST_P(MultiSlaveServerTest, AnUnservedAddressGetsNothingAndTheNextRequestIsAnswered) {
  EXPECT_TRUE(ReadFrom(kUnserved, 0, kFailTimeoutMs).empty());
  EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);
  EXPECT_EQ(ReadFrom(kSlaves[2], 11), std::vector<std::uint16_t>{240}) << modbus_strerror(errno);
  // A request nobody serves is nobody's.
  EXPECT_EQ(server_->stats().requests, 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, MultiSlaveServerTest,
                         testing::Values(Transport::kPty, Transport::kTcp),
                         [](const testing::TestParamInfo<Transport>& param) {
                           return param.param == Transport::kPty ? "Pty" : "Tcp";
                         });

TEST(MultiSlaveServer, UnusableSlaveListsAndUnservedAddressesAreRefused) {
  sim::SimulatedUnit unit;
  sim::SimulatedUnit other;
  const struct {
    const char* name;
    std::vector<sim::SimulatedSlave> slaves;
  } kCases[] = {
      {"none", {}},
      {"address 0", {{0, &unit, {}}}},
      {"address 248", {{248, &unit, {}}}},
      {"twice", {{4, &unit, {}}, {4, &other, {}}}},
      {"no unit", {{4, nullptr, {}}}},
      {"every unit id beside another", {{sim::kEveryUnitId, &unit, {}}, {4, &other, {}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(sim::SlaveServer::OnPty(c.slaves, sim::LineOptions{}), std::invalid_argument);
    EXPECT_THROW(sim::SlaveServer::OnTcp(c.slaves, "127.0.0.1", 0), std::invalid_argument);
  }
  // Every unit id is TCP's alone: a serial line has addresses only.
  EXPECT_THROW(sim::SlaveServer::OnPty({{sim::kEveryUnitId, &unit, {}}}, sim::LineOptions{}),
               std::invalid_argument);

  auto server = sim::SlaveServer::OnPty({{4, &unit, {}}, {9, &other, {}}}, sim::LineOptions{});
  EXPECT_THROW(server->stats(5), std::invalid_argument);
  EXPECT_THROW(server->set_faults(5, sim::FaultOptions{}), std::invalid_argument);
  EXPECT_NO_THROW(server->set_faults(9, sim::FaultOptions{}));
}

}  // namespace
