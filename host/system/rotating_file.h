// A file of lines kept to a bounded size: when the next line would take
// it past its limit, the file becomes NAME.1 (NAME.1 becomes NAME.2, and
// so on; the oldest beyond `keep` is deleted) and a new NAME is started.
// Each line goes whole into one file (see append_file.h), so reading
// NAME.keep ... NAME.1, NAME in that order gives every line once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace smd {

class AppendFile;

struct FileLimits {
  std::uint64_t max_bytes = 0;  // 0: the file grows without limit and is never renamed
  int keep = 0;                 // the renamed files kept beside it; at least 1 when limited
};

class RotatingFile {
 public:
  // Opens `path` for appending, creating it when missing; its size so far
  // counts against the limit. Null with `error` set when it cannot.
  static std::unique_ptr<RotatingFile> Open(const std::string& path, FileLimits limits,
                                            std::string& error);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `line` (its line break included), starting a new file first
  // when it would not fit; a line longer than the limit fills a file of
  // its own. False with `error` set when the line was not written.
  // When it was written but the files could not be renamed (the line then
  // went into the full file, which grows past its limit), `rotation_error`
  // says why; empty otherwise.
  bool Append(const std::string& line, std::string& error, std::string& rotation_error);

 private:
  RotatingFile(std::string path, FileLimits limits, std::unique_ptr<AppendFile> file,
               std::uint64_t size);
  bool Rotate(std::string& error);

  const std::string path_;
  const FileLimits limits_;
  std::unique_ptr<AppendFile> file_;
  std::uint64_t size_;  // bytes in the file now, as this process wrote them
};

// NAME.index, the name a file gets after `index` rotations.
std::string RotatedName(const std::string& path, int index);

}  // namespace smd
