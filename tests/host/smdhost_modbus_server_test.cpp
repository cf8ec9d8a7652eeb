// smdhost --site with its Modbus TCP server, run as a process and read by
// real clients (mbpoll, and a raw-socket client that can also misbehave):
// the values are the API's, a read adds no frame on the bus, writes go
// through the command gate and wait for the unit's echo, a lost unit
// answers as documented, and hostile clients cost the others nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "http_site.h"
#include "modbus_client.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using host_test::Eventually;
using modbus_test::Bytes;
using modbus_test::ExceptionOf;
using modbus_test::RawClient;
using modbus_test::Read;
using modbus_test::Words;

constexpr std::uint8_t kReadCoils = 0x01;
constexpr std::uint8_t kReadDiscreteInputs = 0x02;
constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kReadInputs = 0x04;
constexpr std::uint8_t kWriteCoil = 0x05;
constexpr std::uint8_t kWriteRegister = 0x06;
constexpr std::uint16_t kInputSpan = 35;  // input registers 0..34
constexpr std::uint16_t kAlarmPoints = 110;

std::string SiteJson(const std::string& server, double interval, bool with_dead_unit,
                     const std::string& second_id);

// The site of two simulated units on one bus (slave 1, and slave 2 with
// alarm coil 19 raised), a third at an address nobody answers when
// `with_dead_unit`, served over Modbus as `server` says.
std::string SiteJson(const std::string& server, double interval, bool with_dead_unit) {
  return SiteJson(server, interval, with_dead_unit, R"("serverId": 2)");
}

std::string SiteJson(const std::string& server, double interval, bool with_dead_unit,
                     const std::string& second_id) {
  std::string units = R"({"dataId": 1, "slave": 1}, {"dataId": 2, "slave": 2, )" + second_id + "}";
  if (with_dead_unit) {
    units += R"(, {"dataId": 3, "slave": 3, "config": {"host": {"communicationLostAfter": 1}}})";
  }
  return R"({"name": "room-a", "interval": )" + std::to_string(interval) + R"(, "modbusServer": )" +
         server + R"(,
      "buses": [{"name": "bench", "simulate": {"slaves": [1, {"slave": 2, "alarms": [19]}]},
                 "units": [)" +
         units + "]}]}";
}

// That site served by smdhost, with HTTP beside the Modbus server for the
// values to compare with.
class ModbusSite : public http_test::ListeningSite {
 public:
  ModbusSite(const std::string& server, double interval, bool with_dead_unit = false)
      : ListeningSite("modbus", SiteJson(server, interval, with_dead_unit)) {
    std::smatch port;
    const std::string said = host().error_text();
    if (std::regex_search(said, port, std::regex(R"(smdhost: Modbus TCP on [0-9.]+:(\d+)\n)"))) {
      modbus_port_ = std::stoi(port[1]);
    }
  }

  int modbus_port() const { return modbus_port_; }

  // The site file written anew and SIGHUP sent; true once the host says
  // where its Modbus server listens again, `modbus_port()` then that port.
  bool Reload(const std::string& json) {
    const std::string said_before = host().error_text();
    host_test::WriteFile(site_file() + ".new", json);
    std::filesystem::rename(site_file() + ".new", site_file());
    kill(host().pid(), SIGHUP);
    const std::regex listening(R"(smdhost: Modbus TCP on [0-9.]+:(\d+)\n)");
    std::smatch port;
    std::string after;
    const bool said = Eventually([&] {
      after = host().error_text().substr(said_before.size());
      return std::regex_search(after, port, listening);
    });
    if (said) modbus_port_ = std::stoi(port[1]);
    return said;
  }

  Json::Value Get(const std::string& path) {
    httplib::Client client(address(), port());
    client.set_read_timeout(30, 0);
    const httplib::Result result = client.Get(path.c_str());
    if (!result || result->status != 200) return Json::Value();
    return host_test::ParseJson(result->body);
  }

  // The requests the host put on the bus so far.
  std::uint64_t BusRequests() {
    return Get("/api/site")["buses"][0]["counters"]["requests"].asUInt64();
  }
  std::uint64_t BusRounds() {
    return Get("/api/site")["buses"][0]["rounds"]["completed"].asUInt64();
  }

  // Waits until unit `id` says communication `state` (1 ok, 2 lost).
  bool WaitForCommunication(std::uint8_t id, std::uint16_t state) {
    return Eventually([&] {
      RawClient client(modbus_port_);
      const std::vector<std::uint16_t> words = Words(client.Ask(id, Read(kReadInputs, 0, 1)));
      return words.size() == 1 && words[0] == state;
    });
  }

 private:
  int modbus_port_ = 0;
};

// mbpoll's reading of one block: the values it printed, by address.
std::map<int, long> Mbpoll(int port, int unit, const char* type, int count) {
  const std::string program = test_support::ProgramOnPath("mbpoll");
  const test_support::Exit run = test_support::Run(
      {program, "-m", "tcp", "-p", std::to_string(port), "-a", std::to_string(unit), "-t", type,
       "-r", "0", "-c", std::to_string(count), "-0", "-1", "-q", "127.0.0.1"});
  std::map<int, long> values;
  const std::regex line(R"(\[(\d+)\]:\s+(-?\d+))");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), line);
       it != std::sregex_iterator(); ++it) {
    values[std::stoi((*it)[1])] = std::stol((*it)[2]);
  }
  return values;
}

// pymodbus's reading of unit `unit`'s input registers 0..count-1, as a
// second client beside mbpoll; empty when it read none.
std::vector<long> PymodbusInputs(int port, int unit, int count) {
  // The system's python3, which the distribution's python3-pymodbus is for.
  const char* script = R"(import sys
from pymodbus.client import ModbusTcpClient
client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]))
client.connect()
answer = client.read_input_registers(0, int(sys.argv[3]), slave=int(sys.argv[2]))
print(" ".join(str(word) for word in answer.registers) if not answer.isError() else "")
)";
  const test_support::Exit run =
      test_support::Run({"/usr/bin/python3", "-c", script, std::to_string(port),
                         std::to_string(unit), std::to_string(count)});
  std::vector<long> words;
  std::istringstream out(run.out);
  for (long word; out >> word;) words.push_back(word);
  return words;
}

std::int16_t Signed(long printed) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(printed));
}

// Where the served readings come from in the unit's snapshot: the map's
// addresses as docs/modbus-server.md lists them, and the snapshot's keys.
struct Served {
  std::uint16_t address;
  const char* key;
  double scale;  // tenths per snapshot unit
};
constexpr Served kReadings[] = {
    {16, "排气温度", 10},     {17, "吸气温度", 10},     {18, "送风温度", 10},
    {19, "回风温度", 10},     {20, "回风湿度", 10},     {21, "高压压力", 10},
    {22, "低压压力", 10},     {23, "电源电压", 10},     {24, "泵出口压力", 10},
    {25, "泵进口压力", 10},   {26, "室外温度", 10},     {32, "送风温度设定", 10},
    {33, "回风温度设定", 10}, {34, "回风湿度设定", 10},
};

// A fault this pins: a value served at the wrong address or scale, an
// alarm point out of order, or a read that reaches the bus. The site polls
// once an hour: after the first rounds the bus is quiet, and 1,000 reads by
// two clients leave its request count as it was.
TEST(SmdhostModbusServerTest, ReadsAreTheApisValuesAndAddNoFrameOnTheBus) {
  ModbusSite site(R"({"listen": "127.0.0.1:0"})", 3600);
  ASSERT_GT(site.modbus_port(), 0) << site.host().error_text();
  ASSERT_TRUE(site.WaitForCommunication(1, 1) && site.WaitForCommunication(2, 1))
      << site.host().error_text();

  const Json::Value units = site.Get("/api/units");
  ASSERT_EQ(units.size(), 2u);
  for (int id : {1, 2}) {
    SCOPED_TRACE("unit " + std::to_string(id));
    const Json::Value snapshot = site.Get("/api/units/" + std::to_string(id) + "/snapshot");
    ASSERT_TRUE(snapshot.isObject());
    const Json::Value& summary = units[id - 1];
    const std::map<int, long> inputs = Mbpoll(site.modbus_port(), id, "3", kInputSpan);
    ASSERT_EQ(inputs.size(), kInputSpan);
    for (const Served& served : kReadings) {
      SCOPED_TRACE(served.key);
      EXPECT_EQ(Signed(inputs.at(served.address)),
                std::lround(snapshot[served.key].asDouble() * served.scale));
    }
    EXPECT_EQ(inputs.at(0), 1);  // communication ok
    EXPECT_EQ(inputs.at(2), summary["activeAlarms"].asInt());
    EXPECT_EQ(inputs.at(3), summary["runState"]["power"] == "on" ? 1 : 0);
    EXPECT_EQ(inputs.at(4), summary["runState"]["running"].asBool() ? 1 : 0);
    const std::vector<long> second_client = PymodbusInputs(site.modbus_port(), id, kInputSpan);
    ASSERT_EQ(second_client.size(), kInputSpan);
    for (std::uint16_t address = 0; address < kInputSpan; ++address) {
      if (address == 1) continue;  // the round's age grows between the two reads
      EXPECT_EQ(Signed(second_client[address]), Signed(inputs.at(address))) << address;
    }

    const std::map<int, long> alarms = Mbpoll(site.modbus_port(), id, "1", kAlarmPoints);
    ASSERT_EQ(alarms.size(), kAlarmPoints);
    long active = 0;
    for (const auto& [address, value] : alarms) active += value;
    EXPECT_EQ(active, summary["activeAlarms"].asInt());
    // Coil 19 is alarm point 13 (滤网压差报警): raised on unit 2 alone.
    EXPECT_EQ(alarms.at(12), id == 2 ? 1 : 0);

    const std::map<int, long> holdings = Mbpoll(site.modbus_port(), id, "4", 2);
    ASSERT_EQ(holdings.size(), 2u);
    EXPECT_EQ(holdings.at(0), std::lround(snapshot["回风温度设定"].asDouble() * 10));
    EXPECT_EQ(holdings.at(1), std::lround(snapshot["回风湿度设定"].asDouble() * 10));
    const std::map<int, long> coil = Mbpoll(site.modbus_port(), id, "0", 1);
    EXPECT_EQ(coil.at(0), inputs.at(3));
  }

  const std::uint64_t requests = site.BusRequests();
  const std::uint64_t rounds = site.BusRounds();
  ASSERT_GT(requests, 0u);
  RawClient first(site.modbus_port());
  RawClient second(site.modbus_port());
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(Words(first.Ask(1, Read(kReadInputs, 0, kInputSpan))).size(), kInputSpan);
    ASSERT_EQ(Words(second.Ask(2, Read(kReadHolding, 0, 2))).size(), 2u);
  }
  EXPECT_EQ(site.BusRequests(), requests);
  EXPECT_EQ(site.BusRounds(), rounds);

  // Writes are off unless the site file turns them on.
  EXPECT_EQ(ExceptionOf(first.Ask(1, modbus_test::Write(kWriteRegister, 0, 250))), 0x01);
}

// A fault this pins: one client's bytes stalling or breaking the others.
// Each hostile client gets the documented exception or its connection
// closed; meanwhile 32 readers are served, 200 held connections take no
// more than the cap, and the bus goes on polling.
TEST(SmdhostModbusServerTest, HostileClientsCostTheOthersNothing) {
  ModbusSite site(R"({"listen": "127.0.0.1:0"})", 0.2);
  ASSERT_GT(site.modbus_port(), 0) << site.host().error_text();
  ASSERT_TRUE(site.WaitForCommunication(1, 1)) << site.host().error_text();
  const int port = site.modbus_port();

  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 32; ++i) {
    readers.push_back(std::make_unique<RawClient>(port));
    ASSERT_EQ(Words(readers.back()->Ask(1, Read(kReadInputs, 0, 2))).size(), 2u) << i;
  }

  // Half a header, and a header that promises more than comes: both wait
  // for bytes that never come while the readers are served.
  RawClient half_header(port);
  ASSERT_TRUE(half_header.Send({0, 1, 0}));
  RawClient short_frame(port);
  ASSERT_TRUE(short_frame.Send({0, 1, 0, 0, 0, 200, 1, 4, 0}));

  struct Closing {
    const char* title;
    Bytes bytes;
  };
  const Closing closing[] = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 4, 0, 0, 0, 1}},
      {"length 0", {0, 1, 0, 0, 0, 0, 1}},
      {"length past any frame", {0, 1, 0, 0, 0xFF, 0xFF, 1, 4}},
      {"text", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r',
                     '\n', '\r', '\n'}},
  };
  for (const Closing& c : closing) {
    SCOPED_TRACE(c.title);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.bytes));
    EXPECT_TRUE(client.ClosedByServer());
  }

  struct Refused {
    const char* title;
    std::uint8_t unit;
    Bytes pdu;
    int exception;
  };
  const Refused refused[] = {
      {"unknown function", 1, {0x2B, 0x0E, 0x01, 0x00}, 0x01},
      {"read past the map", 1, Read(kReadInputs, kInputSpan, 1), 0x02},
      {"read running past the map", 1, Read(kReadInputs, 30, 10), 0x02},
      {"past the alarm points", 1, Read(kReadDiscreteInputs, 100, 11), 0x02},
      {"more registers than a read carries", 1, Read(kReadInputs, 0, 126), 0x03},
      {"a read cut short", 1, {kReadInputs, 0, 0, 0}, 0x03},
      {"no such unit", 99, Read(kReadInputs, 0, 1), 0x0A},
  };
  RawClient asker(port);
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.title);
    EXPECT_EQ(ExceptionOf(asker.Ask(r.unit, r.pdu)), r.exception);
  }

  // 200 more held open: those past the cap are closed as they come.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 200; ++i) held.push_back(std::make_unique<RawClient>(port));
  // 32 readers, two stalled clients and the asker are served: 29 places left.
  const int over_the_cap = 200 - (64 - 32 - 3);
  std::vector<bool> closed(held.size(), false);
  EXPECT_TRUE(Eventually([&] {
    int count = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
      closed[i] = closed[i] || held[i]->ClosedByServer(0ms);
      count += closed[i] ? 1 : 0;
    }
    return count >= over_the_cap;
  }));

  const std::uint64_t rounds = site.BusRounds();
  for (auto& reader : readers) {
    EXPECT_EQ(Words(reader->Ask(1, Read(kReadInputs, 0, kInputSpan))).size(), kInputSpan);
  }
  EXPECT_TRUE(Eventually([&] { return site.BusRounds() > rounds; }));
  EXPECT_EQ(ExceptionOf(asker.Ask(2, Read(kReadCoils, 0, 1))), 0);
}

// A fault this pins: a write answered before the unit confirmed it, a
// write past the limits or needing a person's confirmation sent anyway,
// or a lost unit's old values served as if live.
TEST(SmdhostModbusServerTest, WritesWaitForTheEchoAndALostUnitAnswersAsDocumented) {
  ModbusSite site(R"({"listen": "127.0.0.1:0", "writes": true})", 0.2, true);
  ASSERT_GT(site.modbus_port(), 0) << site.host().error_text();
  ASSERT_TRUE(site.WaitForCommunication(1, 1)) << site.host().error_text();
  ASSERT_TRUE(site.WaitForCommunication(3, 2)) << site.host().error_text();
  RawClient client(site.modbus_port());

  const std::vector<std::uint16_t> before = Words(client.Ask(1, Read(kReadHolding, 0, 1)));
  ASSERT_EQ(before.size(), 1u);
  // One degree up, or down from the top of the limits: within the step
  // that needs no confirmation.
  const std::uint16_t wanted = before[0] >= 350 ? before[0] - 10 : before[0] + 10;
  const Bytes write = modbus_test::Write(kWriteRegister, 0, wanted);
  EXPECT_EQ(client.Ask(1, write), Bytes(write.begin(), write.end()));  // the echo of the request
  EXPECT_TRUE(Eventually([&] {
    const std::vector<std::uint16_t> now = Words(client.Ask(1, Read(kReadHolding, 0, 1)));
    return now.size() == 1 && now[0] == wanted;
  }));

  struct Refused {
    const char* title;
    std::uint8_t unit;
    Bytes pdu;
    int exception;
  };
  const Refused refused[] = {
      {"between whole degrees", 1, modbus_test::Write(kWriteRegister, 0, 255), 0x03},
      {"past the limits", 1, modbus_test::Write(kWriteRegister, 0, 400), 0x03},
      {"a move that needs confirming", 1,
       modbus_test::Write(kWriteRegister, 0, wanted >= 250 ? 150 : 350), 0x03},
      {"switching off", 1, modbus_test::Write(kWriteCoil, 0, 0x0000), 0x03},
      {"not writable", 1, modbus_test::Write(kWriteRegister, 5, 10), 0x02},
      {"write to the lost unit", 3, modbus_test::Write(kWriteRegister, 0, 250), 0x0B},
      {"values of the lost unit", 3, Read(kReadInputs, 0, kInputSpan), 0x0B},
      {"alarms of the lost unit", 3, Read(kReadDiscreteInputs, 0, 1), 0x0B},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.title);
    EXPECT_EQ(ExceptionOf(client.Ask(r.unit, r.pdu)), r.exception);
  }
  // The set point stayed where the allowed write put it.
  EXPECT_EQ(Words(client.Ask(1, Read(kReadHolding, 0, 1))), std::vector<std::uint16_t>{wanted});

  // The host's own registers of the lost unit: communication lost, and an
  // age (no round completed: 65535).
  EXPECT_EQ(Words(client.Ask(3, Read(kReadInputs, 0, 2))), (std::vector<std::uint16_t>{2, 65535}));
}

// A fault this pins: a reload that changes the server's settings or a
// unit's identifier leaving the server as it was.
TEST(SmdhostModbusServerTest, AReloadRestartsTheServerOnItsNewSettings) {
  ModbusSite site(R"({"listen": "127.0.0.1:0"})", 0.2);
  ASSERT_GT(site.modbus_port(), 0) << site.host().error_text();
  ASSERT_TRUE(site.WaitForCommunication(2, 1)) << site.host().error_text();

  ASSERT_TRUE(site.Reload(
      SiteJson(R"({"listen": "127.0.0.1:0", "writes": true})", 0.2, false, R"("serverId": 9)")))
      << site.host().error_text();
  EXPECT_NE(site.host().error_text().find("reload: the Modbus server follows its new settings"),
            std::string::npos);
  ASSERT_TRUE(site.WaitForCommunication(9, 1)) << site.host().error_text();
  RawClient client(site.modbus_port());
  EXPECT_EQ(ExceptionOf(client.Ask(2, Read(kReadInputs, 0, 1))), 0x0A);
  // Writes are taken now: a write of the present value goes to the unit.
  const std::vector<std::uint16_t> present = Words(client.Ask(9, Read(kReadHolding, 0, 1)));
  ASSERT_EQ(present.size(), 1u);
  const Bytes write = modbus_test::Write(kWriteRegister, 0, present[0]);
  EXPECT_EQ(client.Ask(9, write), write);
}

// A fault this pins: a client outside the allow list read or written.
TEST(SmdhostModbusServerTest, AClientOutsideTheAllowListIsRefused) {
  ModbusSite site(R"({"listen": "127.0.0.1:0", "allow": ["10.0.0.0/8"], "writes": true})", 0.2);
  ASSERT_GT(site.modbus_port(), 0) << site.host().error_text();
  RawClient client(site.modbus_port());
  EXPECT_EQ(ExceptionOf(client.Ask(1, Read(kReadInputs, 0, 2))), 0x01);
  EXPECT_EQ(ExceptionOf(client.Ask(1, modbus_test::Write(kWriteRegister, 0, 250))), 0x01);
}

}  // namespace
