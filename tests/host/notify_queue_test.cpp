// The notifications' queue on disk as a restarted host finds it, the
// webhook body's signature against the published HMAC-SHA256 vectors, and
// the words a mail's subject is made of.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/notify/body_signature.h"
#include "host/notify/message_queue.h"
#include "host/notify/notify_message.h"
#include "host_test_support.h"

namespace {

namespace fs = std::filesystem;

smd::NotifyMessage Message(const std::string& key, const std::string& channel = "ops") {
  smd::NotifyMessage message;
  message.channel = channel;
  message.key = key;
  message.level = 2;
  message.alarm.data_id = 4;
  message.alarm.unit_name = "CRAC-4";
  message.alarm.point = "602400101013";
  message.alarm.own = "压缩机1高压";
  message.alarm.label = "Compressor 1 high pressure";
  message.alarm.since = "2026-12-18 03:00:12";
  return message;
}

std::vector<std::string> Keys(const smd::MessageQueue& queue) {
  std::vector<std::string> unreadable;
  std::vector<std::string> keys;
  for (const auto& entry : queue.Pending(unreadable)) keys.push_back(entry.message.key);
  EXPECT_TRUE(unreadable.empty());
  return keys;
}

TEST(NotifyQueue, ARestartedHostFindsWhatWasLeftInOrderAndNumbersOn) {
  const std::string folder = host_test::TempPath("queue") + "/deep/q";
  fs::remove_all(fs::path(folder).parent_path().parent_path());
  std::string error;
  {
    smd::MessageQueue queue(folder);
    ASSERT_TRUE(queue.Open(error)) << error;  // made, with the folders above it
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(queue.Add(Message(key), error)) << error;
    std::vector<std::string> unreadable;
    queue.Remove(queue.Pending(unreadable)[1].file);  // "b" was sent
    ASSERT_TRUE(queue.SaveState(Json::Value("told"), error));
  }
  smd::MessageQueue again(folder);
  ASSERT_TRUE(again.Open(error)) << error;
  EXPECT_EQ(Keys(again), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(again.LoadState(), Json::Value("told"));
  // A message made now goes after those left, never over one of them.
  ASSERT_TRUE(again.Add(Message("d"), error));
  EXPECT_EQ(Keys(again), (std::vector<std::string>{"a", "c", "d"}));
  std::vector<std::string> unreadable;
  const smd::NotifyMessage kept = again.Pending(unreadable).front().message;
  EXPECT_EQ(smd::MessageJson(kept), smd::MessageJson(Message("a")));

  // A file that is no message is set aside, once, and named; the rest go on.
  std::ofstream(folder + "/000000000002.msg") << "{\"half\": ";
  EXPECT_EQ(again.Pending(unreadable).size(), 3u);
  EXPECT_EQ(unreadable, std::vector<std::string>{"000000000002.msg"});
  EXPECT_TRUE(fs::exists(folder + "/000000000002.msg.bad"));
  fs::remove_all(fs::path(folder).parent_path().parent_path());
}

TEST(NotifyQueue, AFolderThatCannotBeMadeIsSaid) {
  const std::string file = host_test::TempPath("queue-file");
  std::ofstream(file) << "a file";
  smd::MessageQueue queue(file + "/q");
  std::string error;
  EXPECT_FALSE(queue.Open(error));
  EXPECT_EQ(error.rfind("queue folder " + file + "/q: ", 0), 0u) << error;
  fs::remove(file);
}

// RFC 4231's test cases 1 and 2.
TEST(NotifySignature, MatchesThePublishedVectors) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(smd::BodySignature(c.key, c.data), c.mac);
  }
}

TEST(NotifyMessageWords, SubjectAndBodyInAnOperatorsWords) {
  smd::NotifyMessage raised = Message("k");
  EXPECT_EQ(smd::MailSubject(raised),
            "CRAC-4: Compressor 1 high pressure (压缩机1高压) raised at 2026-12-18 03:00:12");
  smd::NotifyMessage cleared = raised;
  cleared.event = smd::NotifyMessage::Event::kCleared;
  cleared.time = "2026-12-18 03:20:00";
  cleared.alarm.unit_name = "";
  cleared.alarm.label = "";  // a point the host has no English for
  EXPECT_EQ(smd::MailSubject(cleared), "unit 4: 压缩机1高压 cleared at 2026-12-18 03:20:00");
  const Json::Value body = host_test::ParseJson(smd::WebhookBody("plant", raised));
  EXPECT_EQ(body["unit"]["id"], 4);
  EXPECT_EQ(body["alarm"]["own"], "压缩机1高压");
  EXPECT_EQ(body["event"], "raised");
  EXPECT_EQ(body["key"], "k");
}

}  // namespace
