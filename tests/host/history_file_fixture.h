// A history file of the test's own, opened by the store as smdhost opens
// it, and a second connection to it that plays another program: the writer
// that holds the lock, the fault that refuses a row, or rows dated in the
// past put in directly.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "host/history/history_store.h"

namespace host_test {

class HistoryFileTest : public ::testing::Test {
 protected:
  // `name` tells one suite's file from another's in the temporary folder.
  explicit HistoryFileTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    path_ = (std::filesystem::path(::testing::TempDir()) /
             (name_ + "-" + std::to_string(getpid()) + ".db"))
                .string();
    RemoveFiles();
    std::string error;
    store_ = smd::HistoryStore::Open(path_, error);
    ASSERT_NE(store_, nullptr) << error;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(other_);
    store_.reset();
    RemoveFiles();
  }
  void RemoveFiles() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  }
  // Runs `sql` on the other connection.
  void Other(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(other_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }

  const std::string name_;
  std::string path_;
  std::unique_ptr<smd::HistoryStore> store_;
  sqlite3* other_ = nullptr;
};

}  // namespace host_test
