#include "host/system/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smd {

namespace {

constexpr mode_t kNewFileMode = 0644;

ssize_t WriteOnce(int fd, const char* data, std::size_t size) {
  ssize_t written = 0;
  do {
    written = write(fd, data, size);
  } while (written < 0 && errno == EINTR);  // interrupted before anything was written
  return written;
}

}  // namespace

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { close(fd_); }

std::uint64_t AppendFile::Size() const {
  struct stat status {};
  if (fstat(fd_, &status) != 0 || status.st_size < 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

bool AppendFile::Append(const std::string& line, std::string& error) {
  const ssize_t written = WriteOnce(fd_, line.data(), line.size());
  if (written < 0) {
    error = std::strerror(errno);  // nothing was written
    return false;
  }
  const auto taken = static_cast<std::size_t>(written);
  if (taken == line.size()) return true;

  // After an O_APPEND write the offset sits at the end of what it wrote.
  const off_t line_start = lseek(fd_, 0, SEEK_CUR) - written;
  // Writing the rest once more tells why the file stopped taking bytes
  // (EFBIG, ENOSPC); whatever it does, the line is cut back below.
  error =
      "the file took " + std::to_string(taken) + " of " + std::to_string(line.size()) + " bytes";
  if (WriteOnce(fd_, line.data() + taken, line.size() - taken) < 0) {
    error = std::strerror(errno);
  }
  if (line_start < 0 || ftruncate(fd_, line_start) != 0) {
    error += "; the partial line could not be cut back: ";
    error += std::strerror(errno);
  }
  return false;
}

}  // namespace smd
