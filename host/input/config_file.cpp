#include "host/input/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/input/strict_json.h"

namespace smd {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string TooLarge() { return "larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB"; }

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Why the file `info` describes cannot be the configuration; empty when it
// can. Only a regular file of sane size is read: a FIFO would hold the start
// up until something writes to it, and a device such as /dev/zero never
// ends.
std::string Unsuitable(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (static_cast<std::size_t>(info.st_size) > kMaxConfigBytes) return TooLarge();
  return {};
}

// `error` is the reason alone; the caller names the file.
bool ReadWhole(const std::string& path, std::string& text, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  std::string why = Unsuitable(info);
  if (!why.empty()) {
    error = why;
    return false;
  }
  // Opened without blocking and checked again: the path may have been
  // replaced by a FIFO or a device since stat looked at it.
  const OpenFile file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd() < 0 || fstat(file.fd(), &info) != 0) {
    error = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  why = Unsuitable(info);
  if (!why.empty()) {
    error = why;
    return false;
  }
  // The file may still grow while it is read: one byte past the limit is
  // enough to tell.
  text.clear();
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = read(file.fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot be read (") + std::strerror(errno) + ")";
      return false;
    }
    if (n == 0) return true;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxConfigBytes) {
      error = TooLarge();
      return false;
    }
  }
}

// jsoncpp's report spans lines, an error each:
//   * Line 1, Column 9
//     Syntax error: value, object or array expected.
// A usage error is one line: "Line 1, Column 9: Syntax error: ...; Line 2...".
std::string OneLine(const std::string& report) {
  std::string line;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string part = report.substr(start, end - start);
    start = end + 1;
    const bool new_error = part.rfind("* ", 0) == 0;
    const std::size_t text = part.find_first_not_of("* ");
    if (text == std::string::npos) continue;
    if (!line.empty()) line += new_error ? "; " : ": ";
    line += part.substr(text);
  }
  return line;
}

}  // namespace

bool ParseJsonObject(const std::string& text, Json::Value& value, std::string& why) {
  std::string report;
  if (!ParseStrictJson(text, kMaxConfigDepth, value, report)) {
    why = "not valid JSON: " + OneLine(report);
    return false;
  }
  if (!value.isObject()) {
    why = "must hold a JSON object";
    return false;
  }
  return true;
}

bool ReadJsonObjectFile(const std::string& path, Json::Value& value, std::string& why) {
  std::string text;
  return ReadWhole(path, text, why) && ParseJsonObject(text, value, why);
}

bool LoadConfigFile(const std::string& path, Json::Value& config, std::string& error) {
  if (ReadJsonObjectFile(path, config, error)) return true;
  error = "--config " + path + ": " + error;
  return false;
}

}  // namespace smd
