// The audit trail of a running site: a command sent by every path (HTTP,
// MQTT, a Modbus write, the command line's --command) is found as a pair,
// the command taken before it was sent and its result after, each with its
// author; a refused command is recorded as refused, a wrong token as a
// login refused, a reload as a reload; and the chain the host wrote holds.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/history/audit_reader.h"
#include "http_site.h"
#include "modbus_client.h"
#include "mqtt_broker.h"

namespace {

using host_test::Eventually;
using host_test::ParseJson;
using http_test::ListeningSite;
using http_test::WithToken;
using modbus_test::RawClient;

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteRegister = 0x06;

std::string SiteJson(int broker_port) {
  return R"({"name": "plant", "interval": 0.2, "history": "history.db",
    "http": {"listen": "127.0.0.1:9", "tokenFile": "token"},
    "mqtt": {"broker": "127.0.0.1:)" +
         std::to_string(broker_port) + R"(", "commands": true},
    "modbusServer": {"listen": "127.0.0.1:0", "writes": true},
    "buses": [{"name": "bench", "simulate": {"slaves": [1, 2]},
               "units": [{"dataId": 1, "slave": 1, "name": "CRAC-1"}, {"dataId": 2, "slave": 2}]}]})";
}

int ModbusPort(const std::string& said) {
  std::smatch port;
  return std::regex_search(said, port, std::regex(R"(smdhost: Modbus TCP on [0-9.]+:(\d+)\n)"))
             ? std::stoi(port[1])
             : 0;
}

// The return-air set point of unit 1 in whole degrees, as the Modbus
// server serves it (tenths); -1 when it does not answer.
int SetPoint(int modbus_port) {
  RawClient client(modbus_port);
  const std::vector<std::uint16_t> words =
      modbus_test::Words(client.Ask(1, modbus_test::Read(kReadHolding, 0, 1)));
  return words.size() == 1 ? words[0] / 10 : -1;
}

// What a path's entries say of their author, and the set point's value
// before and after its command.
struct Author {
  const char* path;
  std::string name;
  std::string from;
  int before;  // -1: unknown is right too (a command ran since the last round)
  int after;
};

std::string Degrees(int value) { return std::to_string(value) + " °C"; }

// The command entry of `path` and the result entry pointing at it; both
// null when the trail has no such pair.
std::pair<const Json::Value*, const Json::Value*> PairOf(const Json::Value& entries,
                                                         const std::string& path) {
  for (const Json::Value& command : entries) {
    if (command["kind"] != "command" || command["who"]["path"] != path) continue;
    for (const Json::Value& result : entries) {
      if (result["kind"] == "command-result" && result["refersTo"] == command["id"]) {
        return {&command, &result};
      }
    }
  }
  return {nullptr, nullptr};
}

bool HasEntry(const Json::Value& entries, const std::function<bool(const Json::Value&)>& match) {
  for (const Json::Value& entry : entries) {
    if (match(entry)) return true;
  }
  return false;
}

TEST(SmdhostAuditTest, EveryPathsCommandIsRecordedWithItsAuthorAndResult) {
  const std::string broker_folder = host_test::TempPath("audit-broker");
  std::filesystem::remove_all(broker_folder);
  std::filesystem::create_directories(broker_folder);
  mqtt_test::Broker broker(broker_folder);
  ASSERT_TRUE(broker.Start());
  mqtt_test::Subscriber subscriber(broker.port());
  ListeningSite site("audit", SiteJson(broker.port()));
  ASSERT_GT(site.port(), 0) << site.host().error_text();
  const int modbus_port = ModbusPort(site.host().error_text());
  ASSERT_GT(modbus_port, 0) << site.host().error_text();
  httplib::Client http("127.0.0.1", site.port());
  http.set_read_timeout(30, 0);
  int present = -1;
  ASSERT_TRUE(Eventually([&] { return (present = SetPoint(modbus_port)) > 0; }))
      << site.host().error_text();
  // The host takes MQTT commands once it announced the unit.
  ASSERT_TRUE(subscriber.Await("smd/plant/1/state")) << site.host().error_text();

  // One degree at a time: no path asks for a confirmation.
  const int up = present < 25 ? 1 : -1;
  const httplib::Result by_http = http.Post(
      "/api/units/1/commands", WithToken(),
      R"({"code": 106, "words": [)" + std::to_string(present + up) + "]}", "application/json");
  ASSERT_TRUE(by_http);
  EXPECT_EQ(by_http->status, 200) << by_http->body;
  subscriber.Publish("smd/plant/1/command", R"({"code": 106, "words": [)" +
                                                std::to_string(present) +
                                                R"(], "id": "audit-1", "confirm": true})");
  ASSERT_TRUE(subscriber.Await("smd/plant/1/command/result")) << site.host().error_text();
  // Past the limits: an error result, and a refusal in the trail.
  subscriber.Publish("smd/plant/1/command",
                     R"({"code": 106, "words": [98], "id": "audit-2", "confirm": true})");
  ASSERT_TRUE(subscriber.Await("smd/plant/1/command/result", [](const mqtt_test::Received& m) {
    return m.payload.find("audit-2") != std::string::npos;
  })) << site.host().error_text();
  {
    RawClient modbus(modbus_port);
    const auto write = modbus_test::Write(kWriteRegister, 0, (present + up) * 10);
    EXPECT_EQ(modbus.Ask(1, write), modbus_test::Bytes(write.begin(), write.end()));
    // Past the limits: the Modbus exception, and a refusal in the trail.
    EXPECT_EQ(modbus_test::ExceptionOf(modbus.Ask(1, modbus_test::Write(kWriteRegister, 0, 990))),
              0x03);
  }
  // Switching off unconfirmed: 409, recorded as refused.
  const httplib::Result off =
      http.Post("/api/units/2/commands", WithToken(), R"({"code": 102})", "application/json");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 409) << off->body;
  const httplib::Result wrong = http.Get("/api/audit", WithToken("not-the-token"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  kill(site.host().pid(), SIGHUP);

  Json::Value entries;
  const auto read_trail = [&] {
    const httplib::Result answer = http.Get("/api/audit", WithToken());
    if (!answer || answer->status != 200) return false;
    entries = ParseJson(answer->body)["entries"];
    return HasEntry(entries, [](const Json::Value& e) { return e["kind"] == "reload"; }) &&
           PairOf(entries, "modbus").second != nullptr;
  };
  ASSERT_TRUE(Eventually(read_trail)) << entries.toStyledString() << site.host().error_text();

  // The first command follows rounds only: the value before it is known.
  // The others may follow another command with no round between.
  const Author kAuthors[] = {
      {"http", "admin", "127.0.0.1", present, present + up},
      {"mqtt", "mqtt", "127.0.0.1:" + std::to_string(broker.port()), -(present + up), present},
      {"modbus", "", "127.0.0.1", -present, present + up},
  };
  for (const Author& author : kAuthors) {
    SCOPED_TRACE(author.path);
    const auto [command, result] = PairOf(entries, author.path);
    ASSERT_NE(command, nullptr) << entries.toStyledString();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ((*command)["who"]["name"], author.name);
    EXPECT_EQ((*command)["who"]["from"], author.from);
    EXPECT_EQ((*result)["who"], (*command)["who"]);
    EXPECT_EQ((*command)["dataId"], 1);
    EXPECT_EQ((*command)["unitName"], "CRAC-1");
    EXPECT_EQ((*command)["code"], 106);
    EXPECT_NE((*command)["what"].asString().find("set point to"), std::string::npos)
        << (*command)["what"];
    EXPECT_EQ((*command)["after"], Degrees(author.after));
    const std::string before = (*command)["before"].asString();
    if (author.before > 0 || !before.empty()) {
      EXPECT_EQ(before, Degrees(author.before > 0 ? author.before : -author.before));
    }
    // The command was taken before its result.
    EXPECT_LT((*command)["id"].asUInt64(), (*result)["id"].asUInt64());
    EXPECT_FALSE((*result)["result"].asString().empty());
  }

  const struct {
    const char* title;
    std::function<bool(const Json::Value&)> match;
  } kOthers[] = {
      {"switching off unconfirmed, refused",
       [](const Json::Value& e) {
         return e["kind"] == "refused" && e["who"]["path"] == "http" && e["dataId"] == 2 &&
                e["code"] == 102 && e["result"].asString().find("confirm") != std::string::npos;
       }},
      {"an MQTT command past the limits, refused",
       [](const Json::Value& e) {
         return e["kind"] == "refused" && e["who"]["path"] == "mqtt" && e["after"] == "98 °C" &&
                e["result"].asString().find("outside its limits") != std::string::npos;
       }},
      {"a Modbus write past the limits, refused",
       [](const Json::Value& e) {
         return e["kind"] == "refused" && e["who"]["path"] == "modbus" && e["after"] == "99 °C";
       }},
      {"the wrong token",
       [](const Json::Value& e) {
         return e["kind"] == "login-refused" && e["who"]["from"] == "127.0.0.1";
       }},
      {"the token's first use", [](const Json::Value& e) { return e["kind"] == "token-use"; }},
      {"the reload", [](const Json::Value& e) { return e["who"]["name"] == "SIGHUP"; }},
  };
  for (const auto& other : kOthers) {
    SCOPED_TRACE(other.title);
    EXPECT_TRUE(HasEntry(entries, other.match)) << entries.toStyledString();
  }
  // Newest first; one unit's alone.
  EXPECT_GT(entries[0]["id"].asUInt64(), entries[1]["id"].asUInt64());
  const httplib::Result unit_2 = http.Get("/api/audit?unit=2&limit=5", WithToken());
  ASSERT_TRUE(unit_2);
  for (const Json::Value& entry : ParseJson(unit_2->body)["entries"]) EXPECT_EQ(entry["dataId"], 2);

  const std::string history =
      (std::filesystem::path(site.site_file()).parent_path() / "history.db").string();
  const host_test::Exit verified = host_test::RunHost({"--verify-audit", history});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("audit trail holds"), std::string::npos) << verified.out;
  std::filesystem::remove_all(broker_folder);
}

// The command line's one unit records its --command, by the login that ran
// it, in the history it was given.
TEST(SmdhostAuditTest, TheCommandLinesCommandIsRecordedInItsHistory) {
  const std::string history = host_test::TempPath("audit-command-line.db");
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(history + end);
  const host_test::Exit run = host_test::RunHost(
      {"--simulate", "--rounds", "2", "--history", history, "--command", "106:words:22"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string error;
  auto reader = smd::AuditReader::Open(history, error);
  ASSERT_NE(reader, nullptr) << error;
  std::vector<smd::AuditEntry> entries;
  ASSERT_TRUE(reader->Newest({std::nullopt, "0000", "9999", 10}, entries, error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kind, smd::AuditKind::kCommand);
  EXPECT_EQ(entries[0].kind, smd::AuditKind::kCommandResult);
  EXPECT_EQ(entries[0].refers_to, entries[1].id);
  for (const smd::AuditEntry& entry : entries) {
    EXPECT_EQ(entry.who.path, "command-line");
    EXPECT_FALSE(entry.who.name.empty());
    EXPECT_EQ(entry.code, 106);
  }
  EXPECT_EQ(entries[1].payload, "1600");  // 22 in this host's byte order
  const host_test::Exit verified = host_test::RunHost({"--verify-audit", history});
  EXPECT_EQ(verified.status, 0) << verified.err;
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(history + end);
}

}  // namespace
