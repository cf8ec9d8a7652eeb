// The ventorq-sim program: where it says it listens, serving there until a
// signal, its counts at exit, and clear refusals of bad command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "modbus_master.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "tests/support/build_paths.h"

namespace {

using test_support::Process;
using test_support::SimOnTcp;

// These tests run the simulator as a child process and judge it from outside: by the lines it
// writes, by what a Modbus master reads from it, and by its exit status. A serving test first
// takes the listening line, then connects a master, ends the program with a signal through Finish
// and reads the closing counts. NextErrorLine hands out one line after another, so a test must
// take them in the order the program writes them.
const char* const kProgram = test_support::SimProgram();

TEST(VentorqSim, ServesTcpUntilSigtermAndCountsAtExit) {
  SimOnTcp sim({"--alarm", "9", "--alarm", "12"});
  ASSERT_GT(sim.port(), 0) << sim.listening_line();
  {
    sim_test::Master master = sim_test::Master::Tcp("127.0.0.1", sim.port());
    ASSERT_TRUE(master.Connect());
    const auto alarms = master.Coils(0, 16);
    ASSERT_EQ(alarms.size(), 16u);
    EXPECT_EQ(alarms[9], 1);
    EXPECT_EQ(alarms[12], 1);
    // Coil 10 lies between the two raised alarms, so a server that set a whole range would fail
    // here.
    EXPECT_EQ(alarms[10], 0);
    EXPECT_EQ(master.Registers(0, 1), std::vector<std::uint16_t>{180});
  }
  EXPECT_EQ(sim.Finish(SIGTERM).status, 0);
  // The two requests are the coil read and the register read above; connecting adds none.
  EXPECT_NE(sim.NextErrorLine().find("2 requests, 2 answers, 0 not answered"), std::string::npos);
}

TEST(VentorqSim, ServesAPtyAtItsLinkWithFaultsUntilSigint) {
  // The process id keeps test runs going on at the same time from sharing a link.
  const std::string link = testing::TempDir() + "ventorq-sim-main-" + std::to_string(getpid());
  Process sim(test_support::OwnProgram({kProgram, "--pty", link, "--baud", "19200", "--parity", "e",
                                        "--slave", "5", "--fault-exception", "1"}));
  const std::string where = sim.NextErrorLine();
  EXPECT_NE(where.find("RTU slave 5 on /dev/pts/"), std::string::npos) << where;
  // The lower-case e given for the parity is reported as E; 8 data bits and 1 stop bit apply
  // without being asked for.
  EXPECT_NE(where.find("19200 8E1"), std::string::npos) << where;
  {
    // The master opens the link, not the /dev/pts path, which shows that the link leads to the
    // served terminal.
    sim_test::Master master = sim_test::Master::Rtu(link, 19200, 'E');
    ASSERT_TRUE(master.Connect(5));
    EXPECT_TRUE(master.Registers(0, 1).empty());
    EXPECT_EQ(errno, EMBXSFAIL);
  }
  EXPECT_EQ(sim.Finish(SIGINT).status, 0);
  // An exception has a count of its own: the one request appears under exceptions and neither as
  // an answer nor as not answered.
  EXPECT_NE(
      sim.NextErrorLine().find("1 requests, 0 answers, 0 not answered, 0 bad CRC, 1 exceptions"),
      std::string::npos);
  // lstat looks at the link itself. stat would follow it and also fail on a link left dangling
  // once the terminal is gone.
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
}

TEST(VentorqSim, ServesSeveralUnitsOnOnePortEachWithItsOwnCounts) {
  SimOnTcp sim({"--slaves", "2,4-5", "--alarm", "9"});
  ASSERT_TRUE(std::regex_search(sim.listening_line(),
                                std::regex(R"(Modbus TCP on 127\.0\.0\.1:\d+, unit ids 2,4-5\n)")))
      << sim.listening_line();
  {
    sim_test::Master master = sim_test::Master::Tcp("127.0.0.1", sim.port());
    ASSERT_TRUE(master.Connect(4));
    const auto alarms = master.Coils(9, 1);  // the alarms are every unit's
    EXPECT_EQ(alarms, std::vector<std::uint8_t>{1}) << modbus_strerror(errno);
    ASSERT_EQ(modbus_write_register(master.get(), 11, 230), 1) << modbus_strerror(errno);
    modbus_set_slave(master.get(), 2);
    // Slave 2 still has its starting value of 240 after 230 was written on slave 4, so each unit
    // keeps its own registers.
    EXPECT_EQ(master.Registers(11, 1), std::vector<std::uint16_t>{240});  // not written on 2
    // Address 3 falls in the gap of 2,4-5. The master has to run into its time-out here, hence the
    // short one.
    modbus_set_slave(master.get(), 3);
    master.set_timeout_ms(250);
    EXPECT_TRUE(master.Registers(11, 1).empty());  // nobody's
    EXPECT_EQ(errno, ETIMEDOUT);
  }
  EXPECT_EQ(sim.Finish(SIGTERM).status, 0);
  // The three requests are the coil read and the write on slave 4 and the read on slave 2. The one
  // sent to address 3 is not counted, not even as not answered.
  const char* kClosing[] = {
      "ventorq-sim: slaves 2,4-5: 3 requests, 3 answers, 0 not answered",
      "ventorq-sim: slave 2: 1 requests, 1 answers",
      "ventorq-sim: slave 4: 2 requests, 2 answers",
  };
  for (const char* expected : kClosing) {
    const std::string line = sim.NextErrorLine();
    // rfind from position 0 matches only at the start of the line, so the counts that follow the
    // expected text are left open.
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
  }
}

TEST(VentorqSim, AlarmsAreRaisedAndClearedWhileServingByLinesOnStandardInput) {
  test_support::ProcessOptions with_stdin;
  with_stdin.with_stdin = true;
  SimOnTcp sim({"--slaves", "1-2", "--control-stdin"}, with_stdin);
  ASSERT_GT(sim.port(), 0) << sim.listening_line();
  sim_test::Master master = sim_test::Master::Tcp("127.0.0.1", sim.port());
  ASSERT_TRUE(master.Connect(1));
  // This switches the shared master to the given slave, and it stays there for later requests.
  const auto coil12 = [&master](int slave) {
    modbus_set_slave(master.get(), slave);
    return master.Coils(12, 1);
  };
  const std::vector<std::uint8_t> on{1}, off{0};

  // Each line is confirmed before the next is written: the confirmation
  // comes after the alarm was set.
  sim.Tell("alarm 12 on 2");
  EXPECT_EQ(sim.NextErrorLine(), "ventorq-sim: control: alarm 12 raised on 1 unit\n");
  EXPECT_EQ(coil12(2), on);
  EXPECT_EQ(coil12(1), off);
  sim.Tell("alarm 12 off");
  // Without a slave the command goes to both units, and unit 1 counts as cleared although its
  // alarm was never on.
  EXPECT_EQ(sim.NextErrorLine(), "ventorq-sim: control: alarm 12 cleared on 2 units\n");
  EXPECT_EQ(coil12(2), off);

  const std::pair<const char*, const char*> kRefused[] = {
      {"alarm 176 on", "alarm coil '176' is not 0..175"},
      {"alarm 3 maybe", "expected on or off, got 'maybe'"},
      {"alarm 3 on 9", "no unit at slave 9"},
      {"siren on", "expected 'alarm COIL on|off [SLAVE]'"},
  };
  for (const auto& [line, why] : kRefused) {
    SCOPED_TRACE(line);
    sim.Tell(line);
    // A refused line gets one line of reason and ends nothing: the next command is still answered,
    // and the exit status below is still 0.
    EXPECT_EQ(sim.NextErrorLine(), std::string("ventorq-sim: control: ") + why + "\n");
  }
  EXPECT_EQ(sim.Finish(SIGTERM).status, 0);
}

TEST(VentorqSim, BadCommandLinesAreRefusedWithAReason) {
  constexpr int kUsage = 2;
  // Status 1 is for a command line that reads well but whose link or socket cannot be set up.
  constexpr int kCannotServe = 1;
  const struct {
    std::vector<std::string> args;
    const char* reason;
    // Rows that leave the status out expect kUsage.
    int status = kUsage;
  } kCases[] = {
      {{}, "--tcp HOST:PORT or --pty LINK is required"},
      {{"--tcp", "127.0.0.1:1", "--pty", "x"}, "excludes"},
      {{"--tcp", "127.0.0.1"}, "expected HOST:PORT"},
      {{"--tcp", "127.0.0.1:65536"}, "port must be 0..65535"},
      {{"--pty", "x", "--parity", "X"}, "--parity"},
      {{"--pty", "x", "--data-bits", "9"}, "--data-bits"},
      {{"--pty", "x", "--slave", "0"}, "--slave"},
      {{"--pty", "x", "--slave", "0x10"}, "'0x10' is not a decimal number"},
      {{"--pty", "x", "--slave", "1", "--slaves", "2-3"}, "excludes"},
      {{"--pty", "x", "--slaves", "3-1"}, "--slaves: range 3-1 runs backwards"},
      {{"--pty", "x", "--slaves", "1,1"}, "--slaves: slave address 1 is given twice"},
      {{"--pty", "x", "--slaves", "248"}, "--slaves: slave address 248 is outside 1..247"},
      {{"--pty", "x", "--slaves", ""}, "--slaves: '' is not a decimal address"},
      {{"--pty", "x", "--seed", "0x10"}, "--seed: '0x10' is not a decimal number"},
      // libmodbus would run these at 9600 baud without a word. (The address
      // is none of this machine's: a run that took the rate would fail too.)
      {{"--tcp", "192.0.2.1:0", "--baud", "12345"},
       "--baud: '12345' is no rate the serial driver supports"},
      {{"--tcp", "192.0.2.1:0", "--baud", "2000000"}, "one of 110, 300,"},
      {{"--pty", "x", "--fault-bad-crc", "1.5"}, "--fault-bad-crc"},
      {{"--pty", "x", "--alarm", "176"}, "--alarm"},
      {{"--pty", "x", "--bogus"}, "--bogus"},
      {{"--pty", "/nonexistent-dir/link"}, "symlink /nonexistent-dir/link", kCannotServe},
      // Not an address of this machine (TEST-NET-1).
      {{"--tcp", "192.0.2.1:0"}, "listen: Cannot assign requested address", kCannotServe},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test_support::Exit run = test_support::Run(test_support::OwnProgram(argv));
    // A command line accepted by mistake would start serving instead of ending, so the run must
    // also finish in time.
    EXPECT_TRUE(run.in_time);
    EXPECT_EQ(run.status, c.status);
    // A refusal is said on standard error, where a person running it looks.
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

}  // namespace
