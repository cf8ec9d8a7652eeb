// A secret's file (the bearer token's, the broker password's): one line of
// a regular file of at most 4096 bytes, its line end dropped, a warning
// when others may read it, and a refusal that names the file but never
// says what it holds.
#include "host/input/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/mqtt/password_file.h"
#include "host/web/token_file.h"
#include "host_test_support.h"

namespace smd {
namespace {

constexpr SecretWords kWords{"secret file", "holds nothing", "holds several lines"};

// A fresh path holding `content` with `mode`; no file there when there is
// no content.
std::string SecretAt(const std::string& name, const std::optional<std::string>& content,
                     mode_t mode = 0600) {
  const std::string path = host_test::TempPath(name);
  if (content) {
    std::ofstream(path, std::ios::binary) << *content;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
  }
  return path;
}

TEST(SecretFileTest, OneLineOfARegularFile) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no such file
    mode_t mode;
    std::optional<std::string> secret;  // none: refused
    const char* why;                    // the refusal, after "secret file PATH: "
    bool warned;                        // readable by others
  };
  const std::string largest(4095, 'a');  // with its line break, 4096 bytes
  const Case kCases[] = {
      {"with line break", "abc-123\n", 0600, "abc-123", "", false},
      {"without line break", "abc-123", 0400, "abc-123", "", false},
      {"written on Windows", "abc-123\r\n", 0600, "abc-123", "", false},
      {"blanks are the secret's own", " abc 123 \n", 0600, " abc 123 ", "", false},
      {"readable by the group", "abc-123\n", 0640, "abc-123", "", true},
      {"readable by all", "abc-123\n", 0644, "abc-123", "", true},
      {"as large as may be", largest + "\n", 0600, largest, "", false},
      {"one byte too large", largest + "a\n", 0600, std::nullopt, "larger than 4096 bytes", false},
      {"empty", "", 0600, std::nullopt, "holds nothing", false},
      {"a line break only", "\n", 0600, std::nullopt, "holds nothing", false},
      {"a Windows line break only", "\r\n", 0600, std::nullopt, "holds nothing", false},
      {"two lines", "abc\n123\n", 0600, std::nullopt, "holds several lines", false},
      {"a blank line after", "abc-123\n\n", 0600, std::nullopt, "holds several lines", false},
      {"refused, readable by all", "abc\n123\n", 0644, std::nullopt, "holds several lines", false},
      {"missing", std::nullopt, 0600, std::nullopt, "cannot be read (no regular file)", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = SecretAt("secret", c.content, c.mode);
    std::string secret, error, warning;
    const bool read = ReadSecretFile(path, kWords, secret, error, warning);
    EXPECT_EQ(read, c.secret.has_value()) << error;
    if (c.secret) {
      EXPECT_EQ(secret, *c.secret);
      EXPECT_TRUE(error.empty()) << error;
    } else {
      EXPECT_EQ(error, "secret file " + path + ": " + c.why);
      EXPECT_TRUE(secret.empty());
      // Whatever is wrong, the message never carries the file's content.
      EXPECT_EQ(error.find("abc"), std::string::npos) << error;
    }
    EXPECT_EQ(warning,
              c.warned ? "secret file " + path + ": readable by others than its owner" : "");
    std::filesystem::remove(path);
  }
}

TEST(SecretFileTest, AFolderIsNoSecretFile) {
  const std::string path = host_test::TempPath("folder");
  ASSERT_TRUE(std::filesystem::create_directory(path));
  std::string secret, error, warning;
  EXPECT_FALSE(ReadSecretFile(path, kWords, secret, error, warning));
  EXPECT_EQ(error, "secret file " + path + ": cannot be read (no regular file)");
  std::filesystem::remove(path);
}

// Each secret's file says in its own words what is wrong: what the host
// prints when it refuses to start.
TEST(SecretFileTest, EachSecretNamesItsFile) {
  using Reader = bool (*)(const std::string&, std::string&, std::string&, std::string&);
  struct Case {
    const char* name;
    Reader read;
    const char* content;
    const char* refusal;  // after "PATH: "; null: taken
    const char* file;     // how the messages call the file
  };
  const Case kCases[] = {
      {"empty token", web::ReadTokenFile, "\n", "holds no token", "token file"},
      {"token of two lines", web::ReadTokenFile, "a\nb\n", "holds more than one line",
       "token file"},
      {"empty password", mqtt::ReadPasswordFile, "\n", "is to hold the password on one line",
       "password file"},
      {"password of two lines", mqtt::ReadPasswordFile, "a\nb\n",
       "is to hold the password on one line", "password file"},
      {"a password may hold blanks", mqtt::ReadPasswordFile, "pass word\n", nullptr,
       "password file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = SecretAt("secret", std::string(c.content), 0644);
    std::string secret, error, warning;
    const bool read = c.read(path, secret, error, warning);
    EXPECT_EQ(read, c.refusal == nullptr) << error;
    if (c.refusal != nullptr) {
      EXPECT_EQ(error, std::string(c.file) + " " + path + ": " + c.refusal);
    } else {
      EXPECT_EQ(warning, std::string(c.file) + " " + path + ": readable by others than its owner");
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace smd
