// The simulated unit as an RTU slave on a pseudo-terminal, seen by a bare
// libmodbus master: the model's values, writes landing, the switch acting at
// once, each injected fault as the master's error, and serving on after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "modbus_master.h"
#include "sim/slave_server.h"
#include "unit_map_blocks.h"

namespace {

using sim_test::Master;

// Short: the cases where no answer comes wait it out. Every answer that
// does come is waited for with the master's patient default.
constexpr int kFaultTimeoutMs = 250;

class RtuServerTest : public testing::Test {
 protected:
  void SetUp() override {
    unit_.set_frozen(true);  // compare values without racing the physics
    server_ = sim::SlaveServer::OnPty(unit_, sim::LineOptions{}, sim::FaultOptions{});
    master_ = Master::Rtu(server_->device_path());
    ASSERT_TRUE(master_.Connect());
  }

  std::uint16_t Reg(int address) {
    return unit_.With([&](sim::UnitModel& m) { return m.reg(address); });
  }
  std::uint8_t Coil(int address) {
    return unit_.With([&](sim::UnitModel& m) { return m.coil(address); });
  }
  // The answers the server has put on the line since `before`, once there
  // are `count` of them or a generous bound has passed: the count follows
  // the write, which may come after the master has read the answer.
  std::uint64_t SentSince(const sim::ServerStats& before, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->stats().sent - before.sent < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_->stats().sent - before.sent;
  }
  // Whether the server has received `count` requests since `before`, and
  // handled them, within a generous bound.
  bool ReceivedSince(const sim::ServerStats& before, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->stats().requests - before.requests < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  sim::SimulatedUnit unit_;
  std::unique_ptr<sim::SlaveServer> server_;
  Master master_;
};

TEST_F(RtuServerTest, MasterReadsTheModelsCoilsAndRegisters) {
  unit_.SetAlarm(7, true);
  unit_.SetAlarm(175, true);
  unit_.With([](sim::UnitModel& m) { m.set_reg(752, 0xFFFF); });
  for (const auto& block : sim_test::kCoilBlocks) {
    SCOPED_TRACE(testing::Message() << "coils " << block.address << "+" << block.count);
    const auto bits = master_.Coils(block.address, block.count);
    ASSERT_EQ(bits.size(), static_cast<std::size_t>(block.count)) << modbus_strerror(errno);
    for (int i = 0; i < block.count; ++i) EXPECT_EQ(bits[i], Coil(block.address + i)) << i;
  }
  for (const auto& block : sim_test::kRegisterBlocks) {
    SCOPED_TRACE(testing::Message() << "registers " << block.address << "+" << block.count);
    const auto words = master_.Registers(block.address, block.count);
    ASSERT_EQ(words.size(), static_cast<std::size_t>(block.count)) << modbus_strerror(errno);
    for (int i = 0; i < block.count; ++i) EXPECT_EQ(words[i], Reg(block.address + i)) << i;
  }
  EXPECT_EQ(Coil(7), 1);
  EXPECT_EQ(Reg(752), 0xFFFF);
}

TEST_F(RtuServerTest, WritesLandInTheModel) {
  ASSERT_EQ(modbus_write_bit(master_.get(), 300, 1), 1);
  EXPECT_EQ(Coil(300), 1);
  ASSERT_EQ(modbus_write_register(master_.get(), 500, 42), 1);
  EXPECT_EQ(Reg(500), 42);
  const std::uint16_t block[] = {1, 2, 0xFFFF};
  ASSERT_EQ(modbus_write_registers(master_.get(), 900, 3, block), 3);
  EXPECT_EQ(Reg(900), 1);
  EXPECT_EQ(Reg(901), 2);
  EXPECT_EQ(Reg(902), 0xFFFF);
  const std::uint8_t bits[] = {1, 0, 1};
  ASSERT_EQ(modbus_write_bits(master_.get(), 310, 3, bits), 3);
  EXPECT_EQ(Coil(310), 1);
  EXPECT_EQ(Coil(311), 0);
  EXPECT_EQ(Coil(312), 1);
  // Set points are plain registers the poll reads back.
  ASSERT_EQ(modbus_write_register(master_.get(), 11, 230), 1);
  EXPECT_EQ(master_.Registers(11, 1), std::vector<std::uint16_t>{230});
}

TEST_F(RtuServerTest, EitherSwitchCoilStopsAndStartsTheUnitAtOnce) {
  ASSERT_EQ(modbus_write_bit(master_.get(), 176, 0), 1);
  EXPECT_EQ(master_.Registers(276, 1), std::vector<std::uint16_t>{0});
  EXPECT_EQ(master_.Coils(256, 1), std::vector<std::uint8_t>{0});
  ASSERT_EQ(modbus_write_bit(master_.get(), 276, 1), 1);
  EXPECT_EQ(master_.Registers(276, 1), std::vector<std::uint16_t>{1});
  EXPECT_EQ(master_.Coils(256, 1), std::vector<std::uint8_t>{1});
}

TEST_F(RtuServerTest, AddressOutsideTheMapIsAnIllegalAddressException) {
  // Discrete inputs and input registers are not part of the unit.
  std::uint16_t word = 0;
  EXPECT_EQ(modbus_read_input_registers(master_.get(), 0, 1, &word), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(master_.Registers(65535, 1).size(), 1u);  // the last register is still there
}

TEST_F(RtuServerTest, RequestsForAnotherSlaveAreIgnoredWithoutLosingTheNext) {
  ASSERT_TRUE(master_.set_timeout_ms(kFaultTimeoutMs));
  modbus_set_slave(master_.get(), 2);
  EXPECT_TRUE(master_.Registers(0, 1).empty());
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_TRUE(master_.set_timeout_ms(sim_test::kPatientTimeoutMs));
  modbus_set_slave(master_.get(), 1);
  EXPECT_EQ(master_.Registers(0, 1), std::vector<std::uint16_t>{180});
}

struct FaultCase {
  const char* name;
  double sim::FaultOptions::*probability;
  int read_errno;      // what a register read fails with; 0: it succeeds
  bool write_applied;  // whether a register write under the fault reaches the model
  std::uint64_t sim::ServerStats::*counter;
};

TEST_F(RtuServerTest, EachFaultIsTheMastersErrorAndServingGoesOn) {
  const FaultCase kCases[] = {
      {"no answer", &sim::FaultOptions::no_answer, ETIMEDOUT, false, &sim::ServerStats::no_answer},
      {"bad CRC", &sim::FaultOptions::bad_crc, EMBBADCRC, true, &sim::ServerStats::bad_crc},
      {"exception", &sim::FaultOptions::exception, EMBXSFAIL, false, &sim::ServerStats::exceptions},
      // A read has no echo to get wrong.
      {"wrong echo", &sim::FaultOptions::wrong_echo, 0, true, &sim::ServerStats::wrong_echo},
  };
  std::uint16_t value = 1000;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const sim::ServerStats before = server_->stats();
    sim::FaultOptions faults;
    faults.*c.probability = 1;
    server_->set_faults(faults);
    // Only where no answer is to come does the master wait its time-out
    // out; a faulted answer that does come is waited for patiently, so its
    // error is the fault's and never a time-out.
    const bool silent = c.read_errno == ETIMEDOUT;
    ASSERT_TRUE(master_.set_timeout_ms(silent ? kFaultTimeoutMs : sim_test::kPatientTimeoutMs));

    const auto words = master_.Registers(0, 1);
    if (c.read_errno == 0) {
      EXPECT_EQ(words, std::vector<std::uint16_t>{180});
    } else {
      EXPECT_TRUE(words.empty());
      EXPECT_EQ(errno, c.read_errno) << modbus_strerror(errno);
    }
    ++value;
    modbus_write_register(master_.get(), 500, value);
    // The master may give up before the server has taken the write: the
    // model is read once the server has received it.
    ASSERT_TRUE(ReceivedSince(before, 2));
    EXPECT_EQ(Reg(500) == value, c.write_applied);

    server_->set_faults(sim::FaultOptions{});
    ASSERT_TRUE(master_.set_timeout_ms(sim_test::kPatientTimeoutMs));
    EXPECT_EQ(master_.Registers(0, 1), std::vector<std::uint16_t>{180}) << modbus_strerror(errno);
    const sim::ServerStats after = server_->stats();
    EXPECT_EQ(after.requests - before.requests, 3u);
    EXPECT_EQ(after.*c.counter - before.*c.counter, c.read_errno == 0 ? 1u : 2u);
    // Every answer but the ones the fault swallowed went out.
    const std::uint64_t answered = c.counter == &sim::ServerStats::no_answer ? 1u : 3u;
    EXPECT_EQ(SentSince(before, answered), answered);
  }
}

TEST_F(RtuServerTest, WrongEchoCarriesAnotherValueWhileTheWriteLands) {
  sim::FaultOptions faults;
  faults.wrong_echo = 1;
  server_->set_faults(faults);
  const struct {
    const char* name;
    std::vector<std::uint8_t> request;  // PDU
    std::vector<std::uint8_t> echo;
  } kCases[] = {
      {"coil on", {0x05, 0x00, 0xB0, 0xFF, 0x00}, {0x05, 0x00, 0xB0, 0x00, 0x00}},
      {"coil off", {0x05, 0x01, 0x2C, 0x00, 0x00}, {0x05, 0x01, 0x2C, 0xFF, 0x00}},
      {"register", {0x06, 0x00, 0x0B, 0x00, 0xE6}, {0x06, 0x00, 0x0B, 0x00, 0xE7}},
      {"registers",
       {0x10, 0x01, 0xF4, 0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03},
       {0x10, 0x01, 0xF4, 0x00, 0x02}},
  };
  unit_.With([](sim::UnitModel& m) { m.set_coil(300, 1); });
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(master_.RawExchange(c.request), c.echo) << modbus_strerror(errno);
  }
  EXPECT_EQ(Coil(176), 1);  // the unit's switch, on as written
  EXPECT_EQ(Coil(300), 0);
  EXPECT_EQ(Reg(11), 230);
  EXPECT_EQ(Reg(500), 1);
  EXPECT_EQ(Reg(501), 2);
  EXPECT_EQ(Reg(502), 3);
}

TEST_F(RtuServerTest, PacedAnswersArriveWhole) {
  // How long they take is the pacing's arithmetic (line_timing_test); here
  // the held-back frames must still be intact and in order.
  sim::FaultOptions faults;
  faults.delay_ms = 20;
  faults.line_rate = true;
  server_->set_faults(faults);
  EXPECT_EQ(master_.Registers(0, 1), std::vector<std::uint16_t>{180});
  EXPECT_EQ(master_.Coils(0, 176), std::vector<std::uint8_t>(176, 0));
  ASSERT_EQ(modbus_write_register(master_.get(), 500, 7), 1);
  EXPECT_EQ(Reg(500), 7);
}

TEST(RtuServerLink, LinkPointsAtTheLineWhileTheServerLives) {
  const std::string link = testing::TempDir() + "ventorq-sim-link-" + std::to_string(getpid());
  sim::SimulatedUnit unit;
  {
    // A link left behind by an earlier run is replaced.
    ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);
    auto server = sim::SlaveServer::OnPty(unit, sim::LineOptions{}, sim::FaultOptions{}, link);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(server->device_path(), target);
    Master master = Master::Rtu(link);
    ASSERT_TRUE(master.Connect());
    EXPECT_EQ(master.Registers(0, 1), std::vector<std::uint16_t>{180});
  }
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0);

  // Anything that is not a link is never replaced.
  std::ofstream(link) << "keep me";
  EXPECT_THROW(sim::SlaveServer::OnPty(unit, sim::LineOptions{}, sim::FaultOptions{}, link),
               std::system_error);
  std::ifstream kept(link);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
  std::remove(link.c_str());
}

TEST(RtuServerLine, ServesItsOwnSlaveAddressAndCharacterFormat) {
  sim::SimulatedUnit unit;
  sim::LineOptions line;
  line.slave = 17;
  line.format = {19200, 'E', 8, 1};
  auto server = sim::SlaveServer::OnPty(unit, line, sim::FaultOptions{});
  Master master = Master::Rtu(server->device_path(), 19200, 'E');
  ASSERT_TRUE(master.Connect(17));
  EXPECT_EQ(master.Registers(11, 1), std::vector<std::uint16_t>{240});
  EXPECT_EQ(server->port(), 0);
}

TEST(RtuServerLine, RefusesACharacterFormatNoModbusLineHas) {
  // libmodbus would set up 5 data bits or a rate it runs at 9600 without a word.
  sim::SimulatedUnit unit;
  for (const smd::CharacterFormat format :
       {smd::CharacterFormat{9600, 'N', 5, 1}, smd::CharacterFormat{2000000, 'N', 8, 1}}) {
    SCOPED_TRACE(smd::FormatText(format));
    sim::LineOptions line;
    line.format = format;
    EXPECT_THROW(sim::SlaveServer::OnPty(unit, line, sim::FaultOptions{}), std::invalid_argument);
  }
}

}  // namespace
