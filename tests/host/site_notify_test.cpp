// The site file's "notify" member: every fault named where it is (unknown
// channels in rules, bad URLs, files that are not there), and a good one
// becomes the settings the notifier runs with.
#include "host/config/site_notify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/config/site_file.h"
#include "host_test_support.h"

namespace {

namespace fs = std::filesystem;

// Writes a small site file around a given "notify" member, loads it with the real loader and
// checks what comes back: the exact fault list for bad members, the parsed settings for good ones.
// The fixture lays out a folder with the key and login files that the JSON names by relative path,
// and Load() puts the site file beside them. Both tests go through Load(), so they differ only in
// the JSON they pass and in what they expect.
class SiteNotify : public ::testing::Test {
 protected:
  // Removes the folder first, so that files left by an interrupted run cannot satisfy a "no such
  // file" case.
  void SetUp() override {
    folder_ = host_test::TempPath("notify-site");
    fs::remove_all(folder_);
    fs::create_directories(folder_ + "/program");
    // Each unnamed stream closes at the end of its statement, so the files are complete on disk
    // before a test loads the site.
    std::ofstream(folder_ + "/program/ventorq.so") << "a plug-in";
    std::ofstream(folder_ + "/hook.key") << "k\n";
    std::ofstream(folder_ + "/smtp.user") << "u\n";
    std::ofstream(folder_ + "/smtp.pw") << "p\n";
    where_.program_folder = folder_ + "/program";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // `notify` is pasted in as a raw JSON value. `more` lands between it and "buses", so it must be
  // empty or whole members with a comma after the last, such as "history": "x",. Each call
  // overwrites the previous site.json.
  bool Load(const std::string& notify, smd::Site& site, std::vector<std::string>& errors,
            const std::string& more = "") {
    std::ofstream(folder_ + "/site.json")
        << R"({"notify": )" << notify << "," << more
        << R"("buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})";
    return smd::LoadSite(folder_ + "/site.json", where_, site, errors);
  }

  std::string folder_;
  smd::SiteLocations where_;
};

// A complete channel named "ops", the name the rules below refer to; used twice in one list it
// makes the duplicate case.
constexpr char kOps[] = R"({"name": "ops", "webhook": "https://hooks.example/ac"})";

TEST_F(SiteNotify, EveryFaultIsNamedWhereItIs) {
  struct Case {
    const char* title;
    std::string notify;
    std::vector<std::string> errors;
  };
  // Starts with a comma and ends with the brace that closes the notify object, so the text before
  // it must stop right after the channel list. It names "ops", which those cases declare even
  // where that channel is itself faulty; an undeclared name would add an error of its own.
  const std::string rule = R"(, "rules": [{"alarms": "all", "levels": [{"channels": ["ops"]}]}]})";
  // The errors are listed in the order the loader must report them. An absent list is "missing",
  // while [] is a list that must not be empty. Level times must rise strictly: 5 after 5 is
  // refused, at the second level, index 1.
  const std::vector<Case> cases = {
      {"no channels or rules", R"({})", {"notify.channels: missing", "notify.rules: missing"}},
      {"a channel of neither kind, and of both",
       R"({"channels": [{"name": "a"}, {"name": "b", "webhook": "http://h/", "smtp": "smtp://h"}],
           "rules": []})",
       {R"(notify.channels[0]: needs one of "webhook" and "smtp")",
        R"(notify.channels[1]: needs one of "webhook" and "smtp")",
        "notify.rules: expected a list that is not empty, got an array"}},
      {"bad URLs",
       R"({"channels": [{"name": "ops", "webhook": "ftp://h/x"},
                        {"name": "m", "smtp": "https://mail", "from": "a@b", "to": ["c@d"]},
                        {"name": "n", "webhook": "https:///x"}])" +
           rule,
       {"notify.channels[0].webhook: must start with http:// https://",
        "notify.channels[1].smtp: must start with smtp:// smtps://",
        "notify.channels[2].webhook: names no host"}},
      {"missing files",
       R"({"channels": [{"name": "ops", "webhook": "http://h/", "secretFile": "nope.key",
                         "caFile": "ca.pem"}])" +
           rule,
       {"notify.channels[0].secretFile: no such file: " + folder_ + "/nope.key",
        "notify.channels[0].caFile: no such file: " + folder_ + "/ca.pem"}},
      {"mail members",
       R"({"channels": [{"name": "ops", "smtp": "smtps://mail", "to": ["nobody", 3],
                         "userFile": "smtp.user"}])" +
           rule,
       {"notify.channels[0].from: missing", "notify.channels[0].to[0]: is no mail address",
        "notify.channels[0].to[1]: expected a string, got 3",
        R"(notify.channels[0]: "userFile" and "passwordFile" go together)"}},
      {"two channels of one name",
       std::string(R"({"channels": [)") + kOps + "," + kOps + "]" + rule,
       {"notify.channels[1].name: another channel has this name"}},
      {"rules: unknown channel, group, selection, levels out of order",
       std::string(R"({"channels": [)") + kOps + R"(], "rules": [
           {"alarms": {"groups": ["compresor"]}, "levels": [{"channels": ["oncall"]}]},
           {"alarms": {}, "delaySeconds": -1, "levels": [{"afterMinutes": 5, "channels": ["ops"]},
                                                        {"afterMinutes": 5, "channels": ["ops"]}]},
           {"alarms": "some", "levels": []}]})",
       {"notify.rules[0].alarms.groups[0]: no such alarm group: compresor",
        "notify.rules[0].levels[0].channels[0]: no channel is named oncall",
        "notify.rules[1].alarms: selects no alarm",
        "notify.rules[1].delaySeconds: -1 is outside 0..86400",
        "notify.rules[1].levels[1].afterMinutes: must come after the level before's",
        R"(notify.rules[2].alarms: expected "all" or an object, got "some")",
        "notify.rules[2].levels: expected a list that is not empty, got an array"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Fresh for each case, so no error carries over into the next comparison.
    smd::Site site;
    std::vector<std::string> errors;
    EXPECT_FALSE(Load(c.notify, site, errors));
    // Compares the whole list: an extra, lost or reordered error fails the case, not just wrong
    // wording.
    EXPECT_EQ(errors, c.errors);
  }
}

TEST_F(SiteNotify, GoodMembersAndTheQueueFolder) {
  smd::Site site;
  std::vector<std::string> errors;
  // The extra "history" member is there for the queue folder check below, as this notify object
  // sets no "queue".
  ASSERT_TRUE(Load(R"({"channels": [
      {"name": "ops", "webhook": "https://hooks.example/ac", "secretFile": "hook.key",
       "timeoutSeconds": 3},
      {"name": "oncall", "smtp": "smtp://mail.example:587", "from": "ac@site.example",
       "to": ["oncall@site.example"], "userFile": "smtp.user", "passwordFile": "smtp.pw"}],
    "rules": [{"alarms": {"groups": ["compressor"], "units": [1, 2], "points": ["602400101013"],
                          "communication": true},
               "delaySeconds": 30, "repeatMinutes": 60,
               "levels": [{"afterMinutes": 0, "channels": ["ops"]},
                          {"afterMinutes": 15, "channels": ["oncall", "ops"]}]}]})",
                   site, errors, R"("history": "data/history.db",)"))
      << ::testing::PrintToString(errors);
  // Must stop the test here, because the next line dereferences the settings.
  ASSERT_TRUE(site.notify);
  const smd::NotifySettings& notify = *site.notify;
  ASSERT_EQ(notify.channels.size(), 2u);
  EXPECT_EQ(notify.channels[0].kind, smd::NotifyChannel::Kind::kWebhook);
  // The site file says just "hook.key"; the loaded path is joined to the site file's own folder.
  EXPECT_EQ(notify.channels[0].secret_file, folder_ + "/hook.key");
  EXPECT_DOUBLE_EQ(notify.channels[0].timeout, 3);
  EXPECT_EQ(notify.channels[1].kind, smd::NotifyChannel::Kind::kMail);
  EXPECT_EQ(notify.channels[1].password_file, folder_ + "/smtp.pw");
  EXPECT_EQ(notify.channels[1].to, std::vector<std::string>{"oncall@site.example"});
  ASSERT_EQ(notify.rules.size(), 1u);
  const smd::NotifyRule& rule = notify.rules[0];
  EXPECT_FALSE(rule.alarms.all);
  EXPECT_EQ(rule.alarms.units, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(rule.alarms.communication);
  EXPECT_DOUBLE_EQ(rule.levels[1].after_minutes, 15);
  // Beside the history, which the site file names.
  EXPECT_EQ(notify.queue_folder, folder_ + "/data/notify-queue");

  // Loads into the same site again, so the references taken above must not be used from here on;
  // the checks below go through site.notify anew. An explicit absolute "queue" is kept as written,
  // with no history member needed.
  ASSERT_TRUE(Load(std::string(R"({"channels": [)") + kOps +
                       R"(], "rules": [{"alarms": "all", "levels": [{"channels": ["ops"]}]}],
                       "queue": "/var/spool/q"})",
                   site, errors));
  EXPECT_EQ(site.notify->queue_folder, "/var/spool/q");
  EXPECT_TRUE(site.notify->rules[0].alarms.all);
}

}  // namespace
