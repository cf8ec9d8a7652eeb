// smdhost as a service leaves its line per round out of the journal: the
// journal is recognised by the device and inode JOURNAL_STREAM names, which
// a child inherits even when its standard error points elsewhere.
#include "host/system/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host_test_support.h"

namespace {

class JournalStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = host_test::TempPath("journal-stream");
    fd_ = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
    struct stat status {};
    ASSERT_EQ(fstat(fd_, &status), 0);
    device_ = std::to_string(status.st_dev);
    inode_ = std::to_string(status.st_ino);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    std::remove(path_.c_str());
  }

  std::string path_;
  int fd_ = -1;
  std::string device_, inode_;
};

TEST_F(JournalStreamTest, OnlyTheStreamNamedIsTheJournal) {
  EXPECT_TRUE(smd::IsJournalStream(fd_, (device_ + ":" + inode_).c_str()));

  const struct {
    const char* why;
    std::string value;
  } kNotJournal[] = {
      {"another inode", device_ + ":" + std::to_string(std::stoull(inode_) + 1)},
      {"another device", std::to_string(std::stoull(device_) + 1) + ":" + inode_},
      {"the numbers swapped", inode_ + ":" + device_},
      {"text after the inode", device_ + ":" + inode_ + "x"},
      {"no inode", device_ + ":"},
      {"empty", ""},
  };
  for (const auto& c : kNotJournal) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(smd::IsJournalStream(fd_, c.value.c_str()));
  }
  EXPECT_FALSE(smd::IsJournalStream(fd_, nullptr)) << "JOURNAL_STREAM unset";
}

TEST_F(JournalStreamTest, AClosedDescriptorIsNotTheJournal) {
  const std::string named = device_ + ":" + inode_;
  close(fd_);
  const int closed = fd_;
  fd_ = -1;
  EXPECT_FALSE(smd::IsJournalStream(closed, named.c_str()));
}

}  // namespace
