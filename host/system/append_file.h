// A file that lines are appended to, each with one write(2) on an O_APPEND
// descriptor: a line lands whole after whatever is there (also after what
// another process appended), or not at all. A write the file takes only
// part of (disk full, file size limit) is cut back to where the line began,
// so a reader never finds half a line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace smd {

class AppendFile {
 public:
  // Opens `path` for appending, creating it when missing (an existing file
  // keeps what it holds); null with `error` set when it cannot.
  static std::unique_ptr<AppendFile> Open(const std::string& path, std::string& error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends `line` (its line break included); false with `error` set when
  // the file did not take all of it, in which case nothing of it stays.
  bool Append(const std::string& line, std::string& error);

  // The file's size now; 0 when it cannot be told.
  std::uint64_t Size() const;

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  const int fd_;
};

}  // namespace smd
