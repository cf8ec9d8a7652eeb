// A rotated file never cuts a line across two files, starts a new file
// only when the next line would pass the limit, keeps at most `keep` old
// files, and counts what was already in the file when it was opened. A
// rename that fails costs no line.
#include "host/system/rotating_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace smd {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Line `i` of `size` bytes: its letter repeated, then the line break.
std::string LineOf(std::size_t i, std::size_t size) {
  return std::string(size - 1, static_cast<char>('a' + i)) + "\n";
}

TEST(RotatingFileTest, LinesLandWholeInBoundedFiles) {
  const struct Case {
    const char* title;
    FileLimits limits;
    std::string already;             // in the file before it is opened
    std::vector<std::size_t> sizes;  // of the lines appended, in order
    std::vector<std::string> files;  // expected: oldest (NAME.keep) first, NAME last
    int stale = 0;                   // files beyond keep an earlier run left
  } kCases[] = {
      {"no limit: one file", {0, 0}, "", {5, 5, 5}, {"aaaa\nbbbb\ncccc\n"}},
      {"a line that fills the file exactly stays",
       {10, 2},
       "",
       {5, 5, 5},
       {"aaaa\nbbbb\n", "cccc\n"}},
      {"one byte over starts a new file", {10, 2}, "", {5, 6}, {"aaaa\n", "bbbbb\n"}},
      {"a line longer than the limit has a file of its own",
       {10, 3},
       "",
       {3, 15, 3},
       {"aa\n", std::string(14, 'b') + "\n", "cc\n"}},
      {"the oldest beyond keep is deleted",
       {10, 2},
       "",
       {6, 6, 6, 6, 6},
       {"ccccc\n", "ddddd\n", "eeeee\n"}},
      {"what the file held counts", {10, 2}, "old1234\n", {5}, {"old1234\n", "aaaa\n"}},
      {"files beyond keep from a run that kept more go",
       {10, 1},
       "",
       {6, 6},
       {"aaaaa\n", "bbbbb\n"},
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    const std::string path = host_test::TempPath("rotating.log");
    for (int i = 1; i <= c.limits.keep + 3; ++i) fs::remove(RotatedName(path, i));
    if (!c.already.empty()) std::ofstream(path) << c.already;
    for (int i = 1; i <= c.stale; ++i) std::ofstream(RotatedName(path, c.limits.keep + i)) << "x\n";
    std::string error;
    auto file = RotatingFile::Open(path, c.limits, error);
    ASSERT_TRUE(file) << error;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string rotation_error;
      ASSERT_TRUE(file->Append(LineOf(i, c.sizes[i]), error, rotation_error)) << error;
      EXPECT_EQ(rotation_error, "");
    }
    std::vector<std::string> found;
    for (int i = c.limits.keep; i >= 1; --i) {
      if (fs::exists(RotatedName(path, i))) found.push_back(Slurp(RotatedName(path, i)));
    }
    found.push_back(Slurp(path));
    EXPECT_EQ(found, c.files);
    EXPECT_FALSE(fs::exists(RotatedName(path, c.limits.keep + 1)));
    EXPECT_FALSE(fs::exists(RotatedName(path, c.limits.keep + 2)));
  }
}

// NAME.1 taken by a folder that cannot be replaced: the line goes into the
// full file rather than being lost, and the rename's failure is told.
TEST(RotatingFileTest, ARenameThatFailsLosesNoLine) {
  const std::string path = host_test::TempPath("rotating.log");
  fs::remove_all(RotatedName(path, 1));
  fs::create_directories(RotatedName(path, 1) + "/inside");
  std::string error, rotation_error;
  auto file = RotatingFile::Open(path, {10, 1}, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->Append("aaaa\n", error, rotation_error)) << error;
  ASSERT_TRUE(file->Append("bbbbbbb\n", error, rotation_error)) << error;
  EXPECT_NE(rotation_error.find("cannot rename " + path), std::string::npos) << rotation_error;
  EXPECT_EQ(Slurp(path), "aaaa\nbbbbbbb\n");
  fs::remove_all(RotatedName(path, 1));
}

}  // namespace
}  // namespace smd
