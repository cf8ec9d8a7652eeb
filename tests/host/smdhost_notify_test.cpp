// smdhost --site telling a webhook receiver of the test's own (Python's
// http.server on loopback, which checks each signature with its own HMAC)
// of alarms the simulated units raise: the raise after the delay, level 2
// when nobody acknowledges it, the clear to both channels, and a receiver
// that fails across a host restart losing nothing and getting nothing twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "http_site.h"
#include "sdk/json.h"
#include "support/build_paths.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/sim_process.h"

namespace {

using host_test::Eventually;
using host_test::HostProcess;
using host_test::ParseJson;

// Alarm coil 19 of the simulated unit: the filter's pressure alarm; coil
// 12: the discharge temperature lock-out.
constexpr char kFilterAlarm[] = "602400101013";
constexpr char kDischargeAlarm[] = "602400101008";

// Debian's, which has the mail server's module.
std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3"
                                                     : test_support::ProgramOnPath("python3");
}

std::string Script(const char* name) {
  return std::string(test_support::TestDataDir()) + "/notify/" + name;
}

class WebhookReceiver : public test_support::Process {
 public:
  WebhookReceiver(const std::string& folder, const std::string& secret_file)
      : Process({Python(), Script("webhook_receiver.py"), folder, secret_file}), folder_(folder) {
    std::smatch port;
    const std::string line = NextErrorLine();
    if (std::regex_search(line, port, std::regex(R"(listening on (\d+))"))) {
      port_ = std::stoi(port[1]);
    }
  }
  int port() const { return port_; }

  // Every POST so far, in the order they came.
  std::vector<Json::Value> Received() const {
    std::vector<Json::Value> posts;
    std::ifstream log(folder_ + "/received.jsonl");
    for (std::string line; std::getline(log, line);) posts.push_back(ParseJson(line));
    return posts;
  }
  // Answers 500 to everything while failing.
  void Fail(bool failing) const {
    if (failing) {
      std::ofstream(folder_ + "/fail") << "";
    } else {
      std::filesystem::remove(folder_ + "/fail");
    }
  }

 private:
  std::string folder_;
  int port_ = 0;
};

// "PATH event DATAID/POINT level N" of each POST the receiver took (2xx).
std::vector<std::string> Accepted(const std::vector<Json::Value>& posts) {
  std::vector<std::string> told;
  for (const Json::Value& post : posts) {
    if (post["status"].asInt() != 200) continue;
    const Json::Value& body = post["body"];
    told.push_back(post["path"].asString() + " " + body["event"].asString() + " " +
                   body["unit"]["id"].asString() + "/" + body["alarm"]["id"].asString() +
                   " level " + body["level"].asString());
  }
  return told;
}

bool Holds(const std::vector<std::string>& told, const std::string& message) {
  return std::find(told.begin(), told.end(), message) != told.end();
}

class NotifySiteTest : public testing::Test {
 protected:
  NotifySiteTest() : folder_(host_test::TempFolder("notify").string()) {
    host_test::WriteFile(folder_ + "/hook.key", "a shared secret\n");
    chmod((folder_ + "/hook.key").c_str(), 0600);
    receiver_ = std::make_unique<WebhookReceiver>(folder_, folder_ + "/hook.key");
  }
  ~NotifySiteTest() override { std::filesystem::remove_all(folder_); }

  // The simulated units, and the site file with `notify` as its member.
  void StartSite(const std::string& notify, const std::string& http_members = "") {
    test_support::ProcessOptions with_stdin;
    with_stdin.with_stdin = true;
    units_ = std::make_unique<test_support::SimOnTcp>(
        std::vector<std::string>{"--slaves", "1-2", "--control-stdin"}, with_stdin);
    ASSERT_NE(units_->port(), 0) << units_->listening_line();
    host_test::WriteFile(
        folder_ + "/plant.json",
        R"({"interval": 0.2, "history": "history.db", "http": {"listen": "127.0.0.1:0")" +
            http_members + R"(},
      "notify": )" +
            notify + R"(,
      "buses": [{"name": "lan", "tcp": ")" +
            units_->address() +
            R"(",
                 "units": [{"dataId": 1, "slave": 1, "name": "CRAC-1"},
                           {"dataId": 2, "slave": 2, "name": "CRAC-2"}]}]})");
    StartHost();
  }
  void StartHost() {
    host_ =
        std::make_unique<HostProcess>(std::vector<std::string>{"--site", folder_ + "/plant.json"});
  }
  void Alarm(int coil, bool on, int slave) {
    units_->Tell("alarm " + std::to_string(coil) + (on ? " on " : " off ") + std::to_string(slave));
    EXPECT_NE(units_->NextErrorLine().find("control: alarm"), std::string::npos);
  }
  bool Told(const std::string& message) {
    return Eventually([&] { return Holds(Accepted(receiver_->Received()), message); });
  }

  std::string folder_;
  std::unique_ptr<WebhookReceiver> receiver_;
  std::unique_ptr<test_support::SimOnTcp> units_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(NotifySiteTest, RaisesEscalatesAndClearsSignedAndSurvivesARestartOnce) {
  ASSERT_NE(receiver_->port(), 0);
  const std::string hook = "http://127.0.0.1:" + std::to_string(receiver_->port());
  // Level 2 three seconds after level 1: minutes may be fractional.
  StartSite(R"({
    "channels": [
      {"name": "ops", "webhook": ")" +
            hook + R"(/ops", "secretFile": "hook.key"},
      {"name": "oncall", "webhook": ")" +
            hook + R"(/oncall", "secretFile": "hook.key"}],
    "rules": [{"alarms": "all", "delaySeconds": 1,
               "levels": [{"afterMinutes": 0, "channels": ["ops"]},
                          {"afterMinutes": 0.05, "channels": ["oncall"]}]}]})");
  Alarm(19, true, 2);
  Alarm(12, true, 1);
  const std::string filter = std::string("2/") + kFilterAlarm;
  const std::string discharge = std::string("1/") + kDischargeAlarm;
  ASSERT_TRUE(Told("/ops raised " + filter + " level 1")) << host_->error_text();
  ASSERT_TRUE(Told("/oncall raised " + filter + " level 2"));
  ASSERT_TRUE(Told("/oncall raised " + discharge + " level 2"));

  // The body a receiver gets, signed.
  for (const Json::Value& post : receiver_->Received()) {
    EXPECT_TRUE(post["signed"].asBool()) << post;
    EXPECT_EQ(post["key"], post["body"]["key"]);
  }
  const Json::Value body = receiver_->Received().front()["body"];
  EXPECT_EQ(body["site"], "plant");
  EXPECT_EQ(body["unit"]["bus"], "lan");
  EXPECT_FALSE(body["alarm"]["label"].asString().empty());
  EXPECT_FALSE(body["alarm"]["own"].asString().empty());
  EXPECT_FALSE(body["alarm"]["since"].asString().empty());

  // The receiver fails while the filter alarm clears, and the host is
  // restarted before it works again.
  receiver_->Fail(true);
  Alarm(19, false, 2);
  ASSERT_TRUE(host_->WaitForError("notify: channel ops: answered HTTP 500; failing; retrying"));
  ASSERT_TRUE(host_->WaitForError("notify: channel oncall: answered HTTP 500; failing; retrying"));
  host_->Finish(SIGTERM);
  receiver_->Fail(false);
  StartHost();
  ASSERT_TRUE(Told("/ops cleared " + filter + " level 2"));
  ASSERT_TRUE(Told("/oncall cleared " + filter + " level 2"));

  // A new raise after the restart is told after its delay; an alarm told
  // before the restart and still active, first seen by this host earlier,
  // would have been told before it.
  Alarm(19, true, 1);
  ASSERT_TRUE(Told("/ops raised 1/" + std::string(kFilterAlarm) + " level 1"));
  std::map<std::string, int> accepted;
  for (const Json::Value& post : receiver_->Received()) {
    if (post["status"].asInt() == 200) ++accepted[post["key"].asString()];
  }
  for (const auto& [key, count] : accepted) EXPECT_EQ(count, 1) << key;
  const std::vector<std::string> told = Accepted(receiver_->Received());
  EXPECT_EQ(std::count(told.begin(), told.end(), "/ops raised " + discharge + " level 1"), 1);
  EXPECT_EQ(std::count(told.begin(), told.end(), "/oncall raised " + discharge + " level 2"), 1);

  // A receiver that fails and comes back while the host runs: said once
  // each way, and the message waits for it.
  receiver_->Fail(true);
  Alarm(12, true, 2);
  ASSERT_TRUE(host_->WaitForError("notify: channel ops: answered HTTP 500; failing; retrying"));
  receiver_->Fail(false);
  ASSERT_TRUE(Told("/ops raised 2/" + std::string(kDischargeAlarm) + " level 1"));
  ASSERT_TRUE(host_->WaitForError("notify: channel ops works again"));

  // The channels' counts since this host started, on /metrics.
  httplib::Client http("127.0.0.1", http_test::HttpPort(*host_));
  const httplib::Result metrics = http.Get("/metrics");
  ASSERT_TRUE(metrics);
  const std::string& text = metrics->body;
  EXPECT_NE(text.find("# TYPE smdhost_notify_sent_total counter\n"), std::string::npos) << text;
  const auto count = [&text](const std::string& family) {
    std::smatch found;
    const std::regex line(family + R"(\{channel="ops"\} (\d+)\n)");
    return std::regex_search(text, found, line) ? std::stoi(found[1]) : -1;
  };
  // The clear, the raise on unit 1, the raise on unit 2; one failure at
  // least before it.
  EXPECT_GE(count("smdhost_notify_sent_total"), 3);
  EXPECT_GE(count("smdhost_notify_failed_total"), 1);
  EXPECT_GE(count("smdhost_notify_queued"), 0);
  EXPECT_EQ(host_->Finish(SIGTERM).status, 0);
}

// An alarm acknowledged before its second level is due is not escalated;
// its clear goes only to whom it was told. A second alarm raised just
// after it, under the same rule and not acknowledged, is the test's clock:
// once its level 2 came, the first one's was due too.
TEST_F(NotifySiteTest, AnAcknowledgedAlarmStopsEscalating) {
  ASSERT_NE(receiver_->port(), 0);
  host_test::WriteFile(folder_ + "/token", "operator-token\n");
  chmod((folder_ + "/token").c_str(), 0600);
  const std::string hook = "http://127.0.0.1:" + std::to_string(receiver_->port());
  constexpr int kLevelTwoSeconds = 15;
  StartSite(R"({
    "channels": [
      {"name": "ops", "webhook": ")" +
                hook + R"(/ops", "secretFile": "hook.key"},
      {"name": "oncall", "webhook": ")" +
                hook + R"(/oncall", "secretFile": "hook.key"}],
    "rules": [{"alarms": "all", "delaySeconds": 0,
               "levels": [{"afterMinutes": 0, "channels": ["ops"]},
                          {"afterMinutes": 0.25, "channels": ["oncall"]}]}]})",
            R"(, "tokenFile": "token")");
  const std::string filter = std::string("2/") + kFilterAlarm;
  const std::string discharge = std::string("2/") + kDischargeAlarm;
  Alarm(19, true, 2);
  ASSERT_TRUE(Told("/ops raised " + filter + " level 1")) << host_->error_text();
  Alarm(12, true, 2);

  httplib::Client http("127.0.0.1", http_test::HttpPort(*host_));
  const httplib::Result acknowledged = http.Post(
      (std::string("/api/units/2/alarms/") + kFilterAlarm + "/ack").c_str(),
      {{"Authorization", "Bearer operator-token"}}, R"({"note": "on my way"})", "application/json");
  ASSERT_TRUE(acknowledged);
  ASSERT_EQ(acknowledged->status, 200) << acknowledged->body;
  const Json::Value acknowledgement = ParseJson(acknowledged->body)["acknowledged"];
  const std::int64_t raised =
      ParseJson(http.Get("/api/units/2/alarms?from=0")->body)["transitions"][0]["epoch"].asInt64();
  if (acknowledgement["epoch"].asInt64() >= raised + kLevelTwoSeconds - 1) {
    GTEST_SKIP() << "the acknowledgement came after level 2 was due: nothing to judge";
  }

  ASSERT_TRUE(Told("/oncall raised " + discharge + " level 2"));
  Alarm(19, false, 2);
  ASSERT_TRUE(Told("/ops cleared " + filter + " level 1"));
  const std::vector<std::string> told = Accepted(receiver_->Received());
  EXPECT_FALSE(Holds(told, "/oncall raised " + filter + " level 2"));
  EXPECT_FALSE(Holds(told, "/oncall cleared " + filter + " level 1"));
  EXPECT_EQ(host_->Finish(SIGTERM).status, 0);
}

// A reload that changes nothing of notify leaves it be; one that moves a
// channel elsewhere sends the next message there.
TEST_F(NotifySiteTest, AReloadFollowsTheNewChannels) {
  ASSERT_NE(receiver_->port(), 0);
  const std::string hook = "http://127.0.0.1:" + std::to_string(receiver_->port());
  const auto notify = [&hook](const std::string& path) {
    return R"({"channels": [{"name": "ops", "webhook": ")" + hook + path +
           R"("}], "rules": [{"alarms": {"units": [1]}, "levels": [{"channels": ["ops"]}]}]})";
  };
  StartSite(notify("/before"));
  ASSERT_TRUE(host_->WaitForError("notify: 1 channel(s)"));
  const std::string site = folder_ + "/plant.json";
  std::ifstream in(site);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  host_->Signal(SIGHUP);
  ASSERT_TRUE(host_->WaitForError("reload: nothing changed"));
  const std::string moved = std::regex_replace(text, std::regex("/before"), "/after");
  host_test::WriteFile(site + ".new", moved);
  std::filesystem::rename(site + ".new", site);
  host_->Signal(SIGHUP);
  ASSERT_TRUE(host_->WaitForError("reload: notifications follow their new settings"));
  Alarm(19, true, 1);
  ASSERT_TRUE(Told("/after raised 1/" + std::string(kFilterAlarm) + " level 1"))
      << host_->error_text();
  EXPECT_EQ(receiver_->Received().size(), 1u);
}

// A mail server that insists on STARTTLS and a login, with a certificate
// of its own the channel's caFile trusts: the mail reaches it, its subject
// in words an operator reads.
TEST_F(NotifySiteTest, MailsTheRaiseOverStartTlsWithALogin) {
  const std::string cert = folder_ + "/cert.pem";
  const std::string key = folder_ + "/key.pem";
  const test_support::Exit made =
      test_support::Process({test_support::ProgramOnPath("openssl"), "req", "-x509", "-newkey",
                             "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                             key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1"})
          .Finish();
  ASSERT_EQ(made.status, 0) << made.err;
  const int port = test_support::FreeLoopbackPort();
  test_support::Process server({Python(), Script("mail_receiver.py"), folder_, std::to_string(port),
                                cert, key, "ac-host", "mail secret"});
  ASSERT_NE(server.NextErrorLine().find("listening on"), std::string::npos) << server.error_text();
  host_test::WriteFile(folder_ + "/smtp.user", "ac-host\n");
  host_test::WriteFile(folder_ + "/smtp.pw", "mail secret\n");
  chmod((folder_ + "/smtp.pw").c_str(), 0600);
  chmod((folder_ + "/smtp.user").c_str(), 0600);
  StartSite(R"({
    "channels": [{"name": "oncall", "smtp": "smtp://127.0.0.1:)" +
            std::to_string(port) + R"(",
                  "from": "ac@site.example", "to": ["oncall@site.example", "boss@site.example"],
                  "userFile": "smtp.user", "passwordFile": "smtp.pw", "caFile": "cert.pem"}],
    "rules": [{"alarms": {"units": [2]}, "levels": [{"channels": ["oncall"]}]}]})");
  Alarm(19, true, 2);
  Json::Value mail;
  ASSERT_TRUE(Eventually([&] {
    std::ifstream log(folder_ + "/mail.jsonl");
    std::string line;
    if (!std::getline(log, line)) return false;
    mail = ParseJson(line);
    return true;
  })) << host_->error_text();
  EXPECT_TRUE(mail["tls"].asBool());
  EXPECT_TRUE(mail["login"].asBool());
  EXPECT_EQ(mail["from"], "ac@site.example");
  EXPECT_EQ(mail["to"].size(), 2u);
  EXPECT_FALSE(mail["date"].asString().empty() || mail["date"] == "None") << mail;
  const std::string subject = mail["subject"].asString();
  // "CRAC-2: <English> (<the unit's words>) raised at YYYY-MM-DD HH:MM:SS"
  EXPECT_TRUE(std::regex_match(
      subject, std::regex(R"(CRAC-2: .+ \(.+\) raised at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << subject;
  EXPECT_NE(mail["body"].asString().find("Unit: CRAC-2 (data id 2, bus lan)"), std::string::npos)
      << mail["body"];
  EXPECT_NE(mail["body"].asString().find(kFilterAlarm), std::string::npos);
}

}  // namespace
