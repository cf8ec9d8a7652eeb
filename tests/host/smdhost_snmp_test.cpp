// smdhost's AgentX subagent under a real snmpd, read by snmpwalk and
// snmpget and heard by snmptrapd, all on loopback: the MIB's objects carry
// the API's values, an alarm raised and cleared in a simulated unit and a
// unit that stops answering make their notifications, and a master agent
// that goes away and comes back finds the subagent again while polling
// goes on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "smdhost_enterprise_number.h"
#include "support/process.h"
#include "support/sim_process.h"

namespace {

using host_test::Eventually;
using host_test::HostProcess;
using host_test::ParseJson;
using test_support::Process;

// Alarm coil 19 of the simulated unit: the filter's pressure alarm, the
// 13th point of the unit type's list.
constexpr char kFilterAlarm[] = "602400101013";
constexpr std::uint32_t kFilterIndex = 13;

std::string Mib() { return ".1.3.6.1.4.1." + std::to_string(kSmdhostEnterpriseNumber) + ".1"; }
std::string UnitCell(int column, int data_id) {
  return Mib() + ".1.2.1." + std::to_string(column) + "." + std::to_string(data_id);
}
std::string AlarmCell(int column, int data_id, std::uint32_t index) {
  return Mib() + ".1.3.1." + std::to_string(column) + "." + std::to_string(data_id) + "." +
         std::to_string(index);
}

// "YYYY-MM-DD HH:MM:SS" of a DateAndTime as snmpwalk prints it
// ("07 EA 0C 12 0A 03 11 00 2B 00 00 ").
std::string LocalTextOf(const std::string& hex) {
  std::istringstream in(hex);
  std::vector<int> octets;
  for (std::string byte; in >> byte;) octets.push_back(std::stoi(byte, nullptr, 16));
  if (octets.size() != 11) return "not a DateAndTime: " + hex;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", octets[0] * 256 + octets[1],
                octets[2], octets[3], octets[4], octets[5], octets[6]);
  return text;
}

// A UDP port on loopback free when asked.
int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// snmpwalk -On's lines, by numeric OID: the value as printed after its type.
std::map<std::string, std::string> Values(const std::string& text) {
  std::map<std::string, std::string> values;
  const std::regex line(R"((\.[0-9.]+) = (?:[A-Za-z0-9-]+: )?(.*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    values[(*it)[1]] = (*it)[2];
  }
  return values;
}

// Two simulated units (data ids 1 and 2, the first named) on ventorq-sim
// over TCP, polled every 0.2 s by smdhost, whose subagent serves a snmpd
// the test starts; snmpd sends its notifications to the test's snmptrapd.
class SnmpSiteTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"snmpd", "snmptrapd", "snmpwalk", "snmpget"}) {
      if (test_support::ProgramOnPath(program).empty() &&
          !std::filesystem::exists(std::string("/usr/sbin/") + program)) {
        GTEST_SKIP() << program << " is not installed";
      }
    }
    folder_ = host_test::TempPath("snmp-" + std::to_string(++made_));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    agent_port_ = FreeUdpPort();
    trap_port_ = FreeUdpPort();
    ASSERT_NE(agent_port_, 0);
    ASSERT_NE(trap_port_, 0);
    std::ofstream(folder_ + "/snmpd.conf")
        << "master agentx\nagentXSocket " << folder_ << "/agentx\n"
        << "agentaddress udp:127.0.0.1:" << agent_port_ << "\n"
        << "rocommunity public 127.0.0.1\n"
        << "trap2sink 127.0.0.1:" << trap_port_ << " public\n";
    std::ofstream(folder_ + "/snmptrapd.conf") << "disableAuthorization yes\n";
    traps_ = std::make_unique<Process>(std::vector<std::string>{
        Sbin("snmptrapd"), "-f", "-Lo", "-C", "-c", folder_ + "/snmptrapd.conf", "-On", "-m", "",
        "udp:127.0.0.1:" + std::to_string(trap_port_)});
    StartSnmpd();

    test_support::ProcessOptions with_stdin;
    with_stdin.with_stdin = true;
    units_ = std::make_unique<test_support::SimOnTcp>(
        std::vector<std::string>{"--slaves", "1-2", "--control-stdin"}, with_stdin);
    ASSERT_NE(units_->port(), 0) << units_->listening_line();
    WriteSite("");
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--site", folder_ + "/site.json", "--http", "127.0.0.1:0"});
    http_port_ = HttpPort();
  }

  // The site file, with `more_units` (each led by a comma) after units 1
  // and 2.
  void WriteSite(const std::string& more_units) {
    std::ofstream(folder_ + "/site.json.new")
        << R"({"name": "room-a", "interval": 0.2, "events": "events.jsonl", "snmp": {"agentx": ")"
        << folder_ << R"(/agentx"}, "buses": [{"name": "lan", "tcp": ")" << units_->address()
        << R"(", "timeoutMs": 500, "units": [{"dataId": 1, "slave": 1, "name": "CRAC-1"},
             {"dataId": 2, "slave": 2, "config": {"host": {"communicationLostAfter": 1}}})"
        << more_units << "]}]}";
    std::filesystem::rename(folder_ + "/site.json.new", folder_ + "/site.json");
  }

  void TearDown() override {
    if (units_) kill(units_->pid(), SIGCONT);
    host_.reset();
    snmpd_.reset();
    traps_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  static std::string Sbin(const std::string& program) {
    const std::string found = test_support::ProgramOnPath(program);
    return found.empty() ? "/usr/sbin/" + program : found;
  }

  void StartSnmpd() {
    snmpd_ = std::make_unique<Process>(std::vector<std::string>{
        Sbin("snmpd"), "-f", "-Lo", "-C", "-c", folder_ + "/snmpd.conf", "-m", ""});
  }

  int HttpPort() {
    const std::regex listening(R"(smdhost: HTTP on [0-9.]+:(\d+)\n)");
    std::smatch port;
    std::string said;
    Eventually([&] {
      said = host_->error_text();
      return std::regex_search(said, port, listening);
    });
    return std::regex_search(said, port, listening) ? std::stoi(port[1]) : 0;
  }

  Json::Value Api(const std::string& path) {
    httplib::Client client("127.0.0.1", http_port_);
    client.set_read_timeout(30, 0);
    const httplib::Result result = client.Get(path.c_str());
    if (!result || result->status != 200) return Json::Value();
    return ParseJson(result->body);
  }

  std::map<std::string, std::string> Walk() {
    return Values(test_support::Run({test_support::ProgramOnPath("snmpwalk"), "-v2c", "-c",
                                     "public", "-On", "-m", "", "-t", "5", "-r", "2",
                                     "127.0.0.1:" + std::to_string(agent_port_), Mib()})
                      .out);
  }

  // The walk once `accept` takes it; the last one read otherwise.
  std::map<std::string, std::string> WalkWhen(
      const std::function<bool(const std::map<std::string, std::string>&)>& accept) {
    std::map<std::string, std::string> walked;
    Eventually([&] {
      walked = Walk();
      return accept(walked);
    });
    return walked;
  }

  // Raises or clears an alarm coil of one simulated unit, confirmed.
  void Alarm(int coil, bool on, int slave) {
    units_->Tell("alarm " + std::to_string(coil) + (on ? " on " : " off ") + std::to_string(slave));
    EXPECT_NE(units_->NextErrorLine().find("control: alarm"), std::string::npos);
  }

  // The notification snmptrapd printed with trap OID `trap` and holding
  // `holding`, once it has.
  bool HeardTrap(int trap, const std::string& holding) {
    const std::string named =
        ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + Mib() + ".0." + std::to_string(trap);
    return Eventually([&] {
      const std::string heard = traps_->output_text();
      for (std::size_t at = heard.find(named); at != std::string::npos;
           at = heard.find(named, at + 1)) {
        const std::size_t end = heard.find("\n20", at);
        if (heard.substr(at, end - at).find(holding) != std::string::npos) return true;
      }
      return false;
    });
  }

  static inline int made_ = 0;
  std::string folder_;
  int agent_port_ = 0;
  int trap_port_ = 0;
  int http_port_ = 0;
  std::unique_ptr<Process> traps_;
  std::unique_ptr<Process> snmpd_;
  std::unique_ptr<test_support::SimOnTcp> units_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(SnmpSiteTest, ObjectsCarryTheApisValues) {
  ASSERT_NE(http_port_, 0) << host_->error_text();
  const auto walked = WalkWhen([](const std::map<std::string, std::string>& w) {
    return w.count(UnitCell(5, 1)) && w.at(UnitCell(5, 1)) == "1" && w.count(UnitCell(5, 2)) &&
           w.at(UnitCell(5, 2)) == "1";
  });
  ASSERT_TRUE(walked.count(UnitCell(5, 2))) << host_->error_text();
  const Json::Value units = Api("/api/units");
  ASSERT_EQ(units.size(), 2u);

  // The site group.
  const std::string site = Mib() + ".1.1.";
  EXPECT_EQ(walked.at(site + "1.0"), "\"room-a\"");
  EXPECT_EQ(walked.at(site + "2.0"), "2");
  EXPECT_EQ(walked.at(site + "3.0"), "0");
  EXPECT_EQ(walked.at(site + "4.0"), "0");
  EXPECT_EQ(walked.at(site + "5.0"), "0");

  // Every column of both rows, against what the API says of the unit.
  for (const Json::Value& unit : units) {
    const int id = unit["dataId"].asInt();
    SCOPED_TRACE("unit " + std::to_string(id));
    EXPECT_EQ(walked.at(UnitCell(2, id)), id == 1 ? "\"CRAC-1\"" : "\"\"");
    EXPECT_EQ(walked.at(UnitCell(3, id)), "\"lan\"");
    EXPECT_EQ(walked.at(UnitCell(4, id)), std::to_string(id));
    const Json::Value& run = unit["runState"];
    EXPECT_EQ(walked.at(UnitCell(6, id)), run["power"] == "on" ? "1" : "2")
        << unit.toStyledString();
    EXPECT_EQ(walked.at(UnitCell(7, id)), run["running"].asBool() ? "1" : "2");
    std::string modes;
    for (const Json::Value& mode : run["modes"])
      modes += (modes.empty() ? "" : ",") + mode.asString();
    EXPECT_EQ(walked.at(UnitCell(8, id)), "\"" + modes + "\"");
    // Readings and set points in tenths, as the unit's snapshot has them.
    const Json::Value values = Api("/api/units/" + std::to_string(id))["values"];
    const std::pair<int, const char*> tenths[] = {{9, "送风温度"},
                                                  {10, "回风温度"},
                                                  {11, "回风湿度"},
                                                  {12, "回风温度设定"},
                                                  {13, "回风湿度设定"}};
    for (const auto& [column, key] : tenths) {
      ASSERT_TRUE(values.isMember(key)) << key << values.toStyledString();
      EXPECT_EQ(std::lround(values[key].asDouble() * 10),
                std::stol(walked.at(UnitCell(column, id))))
          << key;
    }
    EXPECT_LT(std::stol(walked.at(UnitCell(14, id))), 60);
    EXPECT_EQ(walked.at(UnitCell(15, id)), "0");
  }
  // Nothing else, and no alarm rows while none is raised.
  EXPECT_EQ(walked.size(), 5u + 2 * 14) << testing::PrintToString(walked);
}

TEST_F(SnmpSiteTest, AlarmsAndCommunicationMakeRowsAndNotifications) {
  ASSERT_NE(http_port_, 0) << host_->error_text();
  ASSERT_TRUE(WalkWhen([](const std::map<std::string, std::string>& w) {
                return w.count(UnitCell(5, 2)) && w.at(UnitCell(5, 2)) == "1";
              }).count(UnitCell(5, 2)));

  Alarm(19, true, 2);
  // A walk is many requests: wait for one that saw the alarm in all its parts.
  const auto raised = WalkWhen([](const std::map<std::string, std::string>& w) {
    return w.count(AlarmCell(2, 2, kFilterIndex)) && w.at(UnitCell(15, 2)) == "1" &&
           w.at(Mib() + ".1.1.5.0") == "1";
  });
  ASSERT_TRUE(raised.count(AlarmCell(2, 2, kFilterIndex))) << testing::PrintToString(raised);
  const Json::Value alarm = Api("/api/units/2")["alarms"][0];
  EXPECT_EQ(raised.at(AlarmCell(2, 2, kFilterIndex)), "\"" + std::string(kFilterAlarm) + "\"");
  EXPECT_EQ(raised.at(AlarmCell(3, 2, kFilterIndex)), "\"" + alarm["label"].asString() + "\"");
  EXPECT_EQ(raised.at(AlarmCell(5, 2, kFilterIndex)), "\"" + alarm["group"].asString() + "\"");
  EXPECT_EQ(raised.at(UnitCell(5, 2)), "3");   // alarm
  EXPECT_EQ(raised.at(UnitCell(15, 2)), "1");  // one active alarm
  EXPECT_EQ(raised.at(Mib() + ".1.1.5.0"), "1");
  // The epoch of its raising is the API's.
  const std::string since_epoch = raised.at(AlarmCell(7, 2, kFilterIndex));
  EXPECT_EQ(std::stoll(since_epoch), alarm["sinceEpoch"].asInt64()) << alarm.toStyledString();
  // And its DateAndTime the API's local time.
  EXPECT_EQ(LocalTextOf(raised.at(AlarmCell(6, 2, kFilterIndex))), alarm["since"].asString());
  EXPECT_TRUE(HeardTrap(1, AlarmCell(2, 2, kFilterIndex) + " = STRING: \"" + kFilterAlarm))
      << traps_->output_text();

  Alarm(19, false, 2);
  EXPECT_TRUE(HeardTrap(2, AlarmCell(2, 2, kFilterIndex) + " = STRING: \"" + kFilterAlarm))
      << traps_->output_text();
  EXPECT_FALSE(WalkWhen([](const std::map<std::string, std::string>& w) {
                 return w.count(UnitCell(5, 2)) && !w.count(AlarmCell(2, 2, kFilterIndex));
               }).count(AlarmCell(2, 2, kFilterIndex)));

  // Unit 2 stops answering, then answers again.
  kill(units_->pid(), SIGSTOP);
  EXPECT_TRUE(HeardTrap(3, UnitCell(4, 2) + " = INTEGER: 2")) << traps_->output_text();
  EXPECT_EQ(WalkWhen([](const std::map<std::string, std::string>& w) {
              return w.count(UnitCell(5, 2)) && w.at(UnitCell(5, 2)) == "4";
            }).at(UnitCell(5, 2)),
            "4");
  kill(units_->pid(), SIGCONT);
  EXPECT_TRUE(HeardTrap(4, UnitCell(4, 2) + " = INTEGER: 2")) << traps_->output_text();
}

TEST_F(SnmpSiteTest, SubagentFindsARestartedMasterWhilePollingGoesOn) {
  ASSERT_NE(http_port_, 0) << host_->error_text();
  ASSERT_TRUE(WalkWhen([](const std::map<std::string, std::string>& w) {
                return w.count(UnitCell(2, 1));
              }).count(UnitCell(2, 1)));
  snmpd_->Finish(SIGTERM);
  const std::uint64_t rounds_before =
      Api("/api/site")["buses"][0]["rounds"]["completed"].asUInt64();
  StartSnmpd();
  const auto walked =
      WalkWhen([](const std::map<std::string, std::string>& w) { return w.count(UnitCell(2, 1)); });
  EXPECT_EQ(walked.at(UnitCell(2, 1)), "\"CRAC-1\"") << snmpd_->output_text();
  // Polling never waited for the master.
  EXPECT_TRUE(Eventually([&] {
    return Api("/api/site")["buses"][0]["rounds"]["completed"].asUInt64() > rounds_before;
  }));
}

// A reload that adds a unit (at an address nobody answers): the subagent,
// still connected, serves the site as it now runs.
TEST_F(SnmpSiteTest, AReloadedSiteIsServedByTheSameSubagent) {
  ASSERT_NE(http_port_, 0) << host_->error_text();
  ASSERT_TRUE(WalkWhen([](const std::map<std::string, std::string>& w) {
                return w.count(UnitCell(2, 2));
              }).count(UnitCell(2, 2)));
  WriteSite(R"(, {"dataId": 7, "slave": 3, "name": "CRAC-7"})");
  kill(host_->pid(), SIGHUP);
  // A walk is many requests: one that began before the subagent took the
  // new site may read its count from the old one and its rows from the
  // new. Walked again until the count has come too.
  const auto walked = WalkWhen([](const std::map<std::string, std::string>& w) {
    const auto count = w.find(Mib() + ".1.1.2.0");
    return w.count(UnitCell(2, 7)) && count != w.end() && count->second == "3";
  });
  ASSERT_TRUE(walked.count(UnitCell(2, 7))) << host_->error_text();
  EXPECT_EQ(walked.at(UnitCell(2, 7)), "\"CRAC-7\"");
  EXPECT_EQ(walked.at(Mib() + ".1.1.2.0"), "3");
  EXPECT_EQ(walked.at(UnitCell(2, 1)), "\"CRAC-1\"");
}

}  // namespace
