#include "host/system/rotating_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/system/append_file.h"

namespace smd {

std::string RotatedName(const std::string& path, int index) {
  return path + "." + std::to_string(index);
}

RotatingFile::RotatingFile(std::string path, FileLimits limits, std::unique_ptr<AppendFile> file,
                           std::uint64_t size)
    : path_(std::move(path)), limits_(limits), file_(std::move(file)), size_(size) {}

RotatingFile::~RotatingFile() = default;

std::unique_ptr<RotatingFile> RotatingFile::Open(const std::string& path, FileLimits limits,
                                                 std::string& error) {
  std::unique_ptr<AppendFile> file = AppendFile::Open(path, error);
  if (!file) return nullptr;
  const std::uint64_t size = file->Size();
  return std::unique_ptr<RotatingFile>(new RotatingFile(path, limits, std::move(file), size));
}

bool RotatingFile::Append(const std::string& line, std::string& error,
                          std::string& rotation_error) {
  rotation_error.clear();
  const bool full = limits_.max_bytes > 0 && size_ > 0 && size_ + line.size() > limits_.max_bytes;
  // A file that cannot be renamed takes the line anyway: a line lost is
  // worse than a file past its limit, and the next line tries again.
  if (full) Rotate(rotation_error);
  if (!file_->Append(line, error)) return false;
  size_ += line.size();
  return true;
}

// Each rename replaces its target, so the oldest file kept is overwritten
// by the one before it; the current file is renamed last and only then
// reopened, so no line finds itself without a file.
bool RotatingFile::Rotate(std::string& error) {
  for (int index = limits_.keep - 1; index >= 1; --index) {
    const std::string from = RotatedName(path_, index);
    if (std::rename(from.c_str(), RotatedName(path_, index + 1).c_str()) != 0 && errno != ENOENT) {
      error = "cannot rename " + from + ": " + std::strerror(errno);
      return false;
    }
  }
  if (std::rename(path_.c_str(), RotatedName(path_, 1).c_str()) != 0) {
    error = "cannot rename " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  std::unique_ptr<AppendFile> fresh = AppendFile::Open(path_, why);
  if (!fresh) {
    // The old descriptor still writes into what is now NAME.1.
    error = "cannot start a new " + path_ + ": " + why;
    return false;
  }
  file_ = std::move(fresh);
  size_ = file_->Size();
  // Files beyond `keep` left by a run that kept more.
  for (int index = limits_.keep + 1; std::remove(RotatedName(path_, index).c_str()) == 0; ++index) {
  }
  return true;
}

}  // namespace smd
