// The tokens file: which lines are taken and which refused, and that a
// refusal says the line's number but never the line (a token pasted in
// by mistake would end in a log). A line TokenLine() writes reads back as
// the entry it came from, and its token matches only its own hash.
#include "host/web/tokens_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/web/token_hash.h"
#include "host/web/token_ring.h"
#include "host_test_support.h"

namespace smd::web {
namespace {

// A hash field of the right shape: 16 bytes of salt, 32 of hash.
const std::string kStored = "sha256:" + std::string(32, 'a') + ":" + std::string(64, 'b');

// Runs each text through ParseTokens and compares the full list of faults, so an extra, missing or
// reordered message fails as well as a wrong one.
TEST(TokensFileTest, LinesAreTakenOrRefusedWithTheirNumber) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> faults;  // empty: taken
    // Entries taken from the good lines, counted even where other lines are refused.
    std::size_t entries;
  };
  // Stands in two cases, alone on a line and in the hash's place; the loop below looks for it in
  // every message.
  const std::string secret = "0123456789abcdef-pasted-token";
  const Case kCases[] = {
      {"one of each role",
       "ann viewer " + kStored + "\nbob operator " + kStored + "\ncy admin " + kStored + "\n",
       {},
       3},
      {"comments, blanks, CR LF and no last line break",
       "# the site's tokens\n\n   \n  # indented\r\nann viewer " + kStored + "\r\nbo\tadmin " +
           kStored,
       {},
       2},
      {"nothing but comments", "# none yet\n", {}, 0},
      {"a name in mail style", "ann@site.example operator " + kStored + "\n", {}, 1},
      {"a pasted token alone", secret + "\n", {"line 1: expected NAME ROLE sha256:SALT:HASH"}, 0},
      {"a word too many",
       "ann viewer " + kStored + " extra\n",
       {"line 1: expected NAME ROLE sha256:SALT:HASH"},
       0},
      {"an unknown role",
       "# first\nann boss " + kStored + "\n",
       {"line 2: the role is to be viewer, operator or admin"},
       0},
      {"a role in capitals",
       "ann Admin " + kStored + "\n",
       {"line 1: the role is to be viewer, operator or admin"},
       0},
      {"another hash",
       "ann viewer md5:aa:" + std::string(32, 'b') + "\n",
       {"line 1: expected the token's hash as sha256:SALT:HASH"},
       0},
      {"a token where the hash goes",
       "ann viewer " + secret + "\n",
       {"line 1: expected the token's hash as sha256:SALT:HASH"},
       0},
      {"salt not hex",
       "ann viewer sha256:xyz1:" + std::string(64, 'b') + "\n",
       {"line 1: the salt is not hex"},
       0},
      {"no salt",
       "ann viewer sha256::" + std::string(64, 'b') + "\n",
       {"line 1: the salt is not hex"},
       0},
      {"short hash",
       "ann viewer sha256:aa:" + std::string(62, 'b') + "\n",
       {"line 1: the hash is not 64 hex digits"},
       0},
      {"a name given twice",
       "ann viewer " + kStored + "\nann admin " + kStored + "\n",
       {"line 2: the name ann is given twice"},
       1},
      {"a name beyond ASCII",
       "Jos\xC3\xA9 viewer " + kStored + "\n",
       {"line 1: the name holds a blank, a control character or one beyond ASCII"},
       0},
      {"a name too long",
       std::string(65, 'n') + " viewer " + kStored + "\n",
       {"line 1: the name is longer than 64 bytes"},
       0},
      {"every bad line said",
       "ann viewer " + kStored + "\nbad\n\nbob root " + kStored + "\n",
       {"line 2: expected NAME ROLE sha256:SALT:HASH",
        "line 4: the role is to be viewer, operator or admin"},
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<TokenEntry> entries;
    std::vector<std::string> faults;
    // The result is true only for a text without faults. A false one does not mean that entries is
    // empty: the last case gives two faults and still one entry, ann's.
    EXPECT_EQ(ParseTokens(c.text, entries, faults), c.faults.empty());
    EXPECT_EQ(faults, c.faults);
    EXPECT_EQ(entries.size(), c.entries);
    for (const std::string& fault : faults) EXPECT_EQ(fault.find(secret), std::string::npos);
  }
}

TEST(TokensFileTest, AWrittenLineReadsBackAndMatchesOnlyItsToken) {
  // The salt is 16 raw bytes, not hex, and the same salt must go into SaltedHash, or the lookup
  // further down could not find the token.
  const TokenEntry written{"ops-desk", Role::kOperator, "0123456789abcdef",
                           SaltedHash("0123456789abcdef", "the-token")};
  std::vector<TokenEntry> entries;
  std::vector<std::string> faults;
  ASSERT_TRUE(ParseTokens(TokenLine(written) + "\n", entries, faults));
  // Fatal, since the checks below index entries[0].
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, written.name);
  EXPECT_EQ(entries[0].role, written.role);
  EXPECT_EQ(entries[0].salt, written.salt);
  EXPECT_EQ(entries[0].hash, written.hash);
  // The line keeps no trace of the token itself.
  EXPECT_EQ(TokenLine(written).find("the-token"), std::string::npos);

  // Built from the entries read back, not from the one written, so the lookup also depends on the
  // salt and hash having survived the text form.
  const TokenRing ring(entries);
  const auto who = ring.Find("the-token");
  ASSERT_TRUE(who);
  EXPECT_EQ(who->name, "ops-desk");
  EXPECT_EQ(who->role, Role::kOperator);
  // Near misses: nothing at all, one character short, a trailing blank, and other case.
  for (const char* wrong : {"", "the-toke", "the-token ", "THE-TOKEN"}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(ring.Find(wrong));
  }
}

// The same token with two salts gives two hashes: equal tokens in two
// files do not show as equal lines. Hex reads back in either case.
TEST(TokensFileTest, TheSaltMakesEqualTokensDiffer) {
  EXPECT_NE(SaltedHash("salt-one", "token"), SaltedHash("salt-two", "token"));
  // 32 raw bytes, which the file's line holds as 64 hex digits.
  EXPECT_EQ(SaltedHash("salt-one", "token").size(), 32u);
  // Each byte gives two lower-case digits, so the leading zero of 01 is kept.
  EXPECT_EQ(HexText("\x01\xAB\xFF"), "01abff");
  EXPECT_EQ(FromHex("01AbfF"), std::string("\x01\xAB\xFF"));
  // Half a byte is refused, and so, below, is a pair with a digit beyond f.
  EXPECT_FALSE(FromHex("0"));
  EXPECT_FALSE(FromHex("0g"));
}

// Three reads of one path: a bad line in a private file, a good file with wider permissions, and
// no file.
TEST(TokensFileTest, TheFileSaysItsPathAndWarnsWhenOthersMayReadIt) {
  const std::string path = host_test::TempPath("tokens");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is read.
  std::ofstream(path) << "ann viewer " << kStored << "\nann viewer\n";
  // Set explicitly, because the mode a new file gets depends on the umask.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  std::vector<TokenEntry> entries;
  std::vector<std::string> faults;
  std::string warning;
  EXPECT_FALSE(ReadTokensFile(path, entries, faults, warning));
  EXPECT_EQ(faults, std::vector<std::string>{"tokens file " + path +
                                             ": line 2: expected NAME ROLE sha256:SALT:HASH"});

  // Opening for writing truncates the old text but keeps the 0600 mode, hence the chmod that
  // follows.
  std::ofstream(path) << "ann viewer " << kStored << "\n";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  entries.clear();
  faults.clear();
  // Wide permissions only warn: the read still succeeds.
  EXPECT_TRUE(ReadTokensFile(path, entries, faults, warning));
  EXPECT_EQ(warning, "tokens file " + path + ": readable by others than its owner");
  std::filesystem::remove(path);

  // The file was removed just above, so this read meets a missing path, which is reported without
  // a line number. Only faults is compared here, so only it is emptied.
  faults.clear();
  EXPECT_FALSE(ReadTokensFile(path, entries, faults, warning));
  EXPECT_EQ(faults,
            std::vector<std::string>{"tokens file " + path + ": cannot be read (no regular file)"});
}

}  // namespace
}  // namespace smd::web
