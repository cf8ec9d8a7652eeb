// The simulated unit as a Modbus TCP server: the same round trip as on the
// serial line, faults as a TCP master sees them, and one client after another.
#include <gtest/gtest.h>

#include <system_error>

#include "modbus_master.h"
#include "sim/slave_server.h"
#include "unit_map_blocks.h"

namespace {

using sim_test::Master;

class TcpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    unit_.set_frozen(true);
    server_ = sim::SlaveServer::OnTcp(unit_, "127.0.0.1", 0, sim::FaultOptions{});
    master_ = Master::Tcp("127.0.0.1", server_->port());
    ASSERT_TRUE(master_.Connect());
  }

  std::uint16_t Reg(int address) {
    return unit_.With([&](sim::UnitModel& m) { return m.reg(address); });
  }

  sim::SimulatedUnit unit_;
  std::unique_ptr<sim::SlaveServer> server_;
  Master master_;
};

TEST_F(TcpServerTest, ReportsTheFreePortItTook) {
  EXPECT_GT(server_->port(), 0);
  EXPECT_EQ(server_->device_path(), "127.0.0.1:" + std::to_string(server_->port()));
}

TEST_F(TcpServerTest, MasterReadsTheModelAndItsWritesLand) {
  for (const auto& block : sim_test::kRegisterBlocks) {
    SCOPED_TRACE(testing::Message() << "registers " << block.address << "+" << block.count);
    const auto words = master_.Registers(block.address, block.count);
    ASSERT_EQ(words.size(), static_cast<std::size_t>(block.count)) << modbus_strerror(errno);
    for (int i = 0; i < block.count; ++i) EXPECT_EQ(words[i], Reg(block.address + i)) << i;
  }
  unit_.SetAlarm(42, true);
  const auto alarms = master_.Coils(0, 176);
  ASSERT_EQ(alarms.size(), 176u);
  EXPECT_EQ(alarms[42], 1);
  EXPECT_EQ(alarms[41], 0);

  ASSERT_EQ(modbus_write_register(master_.get(), 1, 450), 1);
  EXPECT_EQ(Reg(1), 450);
  ASSERT_EQ(modbus_write_bit(master_.get(), 176, 0), 1);
  EXPECT_EQ(Reg(276), 0);
}

TEST_F(TcpServerTest, FaultsReachTheMasterAndServingGoesOn) {
  // Short only where no answer is to come; a faulted answer that does
  // come is waited for patiently, so its error is never a time-out.
  constexpr int kNoAnswerTimeoutMs = 250;
  const struct {
    const char* name;
    double sim::FaultOptions::*probability;
    int read_errno;
  } kCases[] = {
      {"no answer", &sim::FaultOptions::no_answer, ETIMEDOUT},
      // No CRC on TCP: the frame arrives under a foreign protocol id.
      {"bad frame", &sim::FaultOptions::bad_crc, EMBBADDATA},
      {"exception", &sim::FaultOptions::exception, EMBXSFAIL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sim::FaultOptions faults;
    faults.*c.probability = 1;
    server_->set_faults(faults);
    ASSERT_TRUE(master_.set_timeout_ms(c.read_errno == ETIMEDOUT ? kNoAnswerTimeoutMs
                                                                 : sim_test::kPatientTimeoutMs));
    EXPECT_TRUE(master_.Registers(0, 1).empty());
    EXPECT_EQ(errno, c.read_errno) << modbus_strerror(errno);
    server_->set_faults(sim::FaultOptions{});
    ASSERT_TRUE(master_.set_timeout_ms(sim_test::kPatientTimeoutMs));
    modbus_flush(master_.get());
    EXPECT_EQ(master_.Registers(0, 1), std::vector<std::uint16_t>{180}) << modbus_strerror(errno);
  }
}

TEST_F(TcpServerTest, WrongEchoKeepsTheTransactionSoTheMasterSeesTheValue) {
  sim::FaultOptions faults;
  faults.wrong_echo = 1;
  server_->set_faults(faults);
  // libmodbus's own write checks the transaction id (not the value), so it
  // succeeds only if the altered echo still belongs to its request.
  ASSERT_EQ(modbus_write_register(master_.get(), 11, 220), 1) << modbus_strerror(errno);
  EXPECT_EQ(master_.RawExchange({0x06, 0x00, 0x0B, 0x00, 0xE6}),
            (std::vector<std::uint8_t>{0x06, 0x00, 0x0B, 0x00, 0xE7}))
      << modbus_strerror(errno);
  EXPECT_EQ(Reg(11), 230);
}

TEST_F(TcpServerTest, NextClientIsServedWhenTheFirstHasGone) {
  EXPECT_EQ(master_.Registers(11, 1), std::vector<std::uint16_t>{240});
  master_ = Master();  // disconnects
  Master second = Master::Tcp("127.0.0.1", server_->port());
  ASSERT_TRUE(second.Connect());
  EXPECT_EQ(second.Registers(11, 1), std::vector<std::uint16_t>{240});
}

TEST(TcpServerHost, NamesAreLookedUpAndForeignAddressesRefused) {
  sim::SimulatedUnit unit;
  auto server = sim::SlaveServer::OnTcp(unit, "localhost", 0, sim::FaultOptions{});
  Master master = Master::Tcp("127.0.0.1", server->port());
  ASSERT_TRUE(master.Connect());
  EXPECT_EQ(master.Registers(0, 1), std::vector<std::uint16_t>{180});
  // Not an address of this machine (TEST-NET-1).
  EXPECT_THROW(sim::SlaveServer::OnTcp(unit, "192.0.2.1", 0, sim::FaultOptions{}),
               std::system_error);
}

}  // namespace
