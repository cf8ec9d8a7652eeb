// A Modbus master we did not write, mbpoll, reads the simulated unit's map
// and writes its switch and a set point, over a pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sim/slave_server.h"
#include "support/process.h"
#include "unit_map_blocks.h"

namespace {

// The project installs it, so its absence is a failure.
const std::string& Mbpoll() {
  static const std::string program = test_support::ProgramOnPath("mbpoll");
  return program;
}

// mbpoll's data types: coils and holding registers.
constexpr char kCoils[] = "0";
constexpr char kRegisters[] = "4";

class MbpollTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Mbpoll().empty()) << "mbpoll is not on PATH (scripts/install-deps.sh installs it)";
    unit_.set_frozen(true);
    const bool tcp = GetParam();
    server_ = tcp ? sim::SlaveServer::OnTcp(unit_, "127.0.0.1", 0, sim::FaultOptions{})
                  : sim::SlaveServer::OnPty(unit_, sim::LineOptions{}, sim::FaultOptions{});
    // -0: addresses as on the wire (mbpoll counts from 1 by default); -1: once.
    if (tcp) {
      link_ = {"-m", "tcp", "-p", std::to_string(server_->port()), "-a", "1", "-0", "-1"};
      target_ = "127.0.0.1";
    } else {
      link_ = {"-m", "rtu", "-b", "9600", "-P", "none", "-d",
               "8",  "-s",  "1",  "-a",   "1",  "-0",   "-1"};
      target_ = server_->device_path();
    }
  }

  // Runs mbpoll on one block; the values it printed by address.
  test_support::Exit Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Mbpoll()};
    argv.insert(argv.end(), link_.begin(), link_.end());
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::Exit run = test_support::Run(argv);
    EXPECT_TRUE(run.in_time) << "mbpoll did not finish: " << run.out << run.err;
    return run;
  }

  // Runs mbpoll over a block, in its own largest counts; the values it
  // printed by address.
  std::map<int, std::uint16_t> Read(const char* type, int address, int count) {
    constexpr int kMbpollMaxCount = 125;
    std::map<int, std::uint16_t> values;
    static const std::regex kLine(R"(\[(\d+)\]:\s+(-?\d+))");
    for (int at = address; at < address + count; at += kMbpollMaxCount) {
      const int n = std::min(kMbpollMaxCount, address + count - at);
      const test_support::Exit run =
          Run({"-t", type, "-r", std::to_string(at), "-c", std::to_string(n), target_});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      for (std::sregex_iterator it(run.out.begin(), run.out.end(), kLine), end; it != end; ++it) {
        // mbpoll shows registers as signed 16-bit numbers.
        values[std::stoi((*it)[1])] = static_cast<std::uint16_t>(std::stol((*it)[2]));
      }
    }
    return values;
  }

  bool Write(const char* type, int address, int value) {
    const test_support::Exit run =
        Run({"-t", type, "-r", std::to_string(address), target_, std::to_string(value)});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.status == 0;
  }

  std::uint16_t Reg(int address) {
    return unit_.With([&](sim::UnitModel& m) { return m.reg(address); });
  }
  std::uint8_t Coil(int address) {
    return unit_.With([&](sim::UnitModel& m) { return m.coil(address); });
  }

  sim::SimulatedUnit unit_;
  std::unique_ptr<sim::SlaveServer> server_;
  std::vector<std::string> link_;
  std::string target_;
};

TEST_P(MbpollTest, ReadsTheMapAsTheModelHoldsIt) {
  unit_.SetAlarm(0, true);
  unit_.SetAlarm(127, true);
  unit_.With([](sim::UnitModel& m) { m.set_reg(810, 0xFFFF); });
  for (const auto& block : sim_test::kCoilBlocks) {
    SCOPED_TRACE(testing::Message() << "coils " << block.address << "+" << block.count);
    const auto values = Read(kCoils, block.address, block.count);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(block.count));
    for (const auto& [address, value] : values) EXPECT_EQ(value, Coil(address)) << address;
  }
  for (const auto& block : sim_test::kRegisterBlocks) {
    SCOPED_TRACE(testing::Message() << "registers " << block.address << "+" << block.count);
    const auto values = Read(kRegisters, block.address, block.count);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(block.count));
    for (const auto& [address, value] : values) EXPECT_EQ(value, Reg(address)) << address;
  }
}

TEST_P(MbpollTest, WritesReachTheUnit) {
  ASSERT_TRUE(Write(kRegisters, 11, 225));
  EXPECT_EQ(Reg(11), 225);
  ASSERT_TRUE(Write(kCoils, 176, 0));
  EXPECT_EQ(Read(kRegisters, 276, 1), (std::map<int, std::uint16_t>{{276, 0}}));
}

INSTANTIATE_TEST_SUITE_P(OverPtyAndTcp, MbpollTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "Tcp" : "Pty";
                         });

}  // namespace
