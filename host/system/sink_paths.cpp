/*
 * Answers two questions about paths without opening them: whether two names reach one file, and
 * whether a path could be written. Both ask stat first and fall back on the path itself when that
 * finds no file.
 */
#include "host/system/sink_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace smd {

namespace {

std::filesystem::path Normalised(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // The error_code overloads do not throw; a failure falls back to tidying the text alone.
  if (error) return std::filesystem::path(path).lexically_normal();
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return Normalised(a) == Normalised(b);
}

bool CouldWriteFile(const std::string& path, std::string& why) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      why = std::strerror(EISDIR);
      return false;
    }
    if (access(path.c_str(), W_OK) == 0) return true;
    why = std::strerror(errno);
    return false;
  }
  // errno is still the one stat left. ENOENT also covers a missing folder, which access reports
  // below.
  if (errno != ENOENT) {
    why = std::strerror(errno);
    return false;
  }
  // A new file: its folder must be there, and writable, to make it in.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name such as "events.log" has an empty parent, and access on an empty path fails.
  if (folder.empty()) folder = ".";
  if (access(folder.c_str(), W_OK) == 0) return true;
  why = std::strerror(errno);
  return false;
}

}  // namespace smd
