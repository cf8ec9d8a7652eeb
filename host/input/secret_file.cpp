/*
 * Reads a one-line secret from a regular file, checking in turn its type, its size and its
 * content. The secret and the warning are set after the last check that can fail.
 */
#include "host/input/secret_file.h"

#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <utility>

namespace smd {

namespace {

// A secret a person made is a few dozen characters; a file this large
// holds none. (MQTT would carry a password of up to 65535 bytes.)
constexpr std::size_t kMaxSecretFile = 4096;

}  // namespace

bool ReadSecretFile(const std::string& path, const SecretWords& words, std::string& secret,
                    std::string& error, std::string& warning) {
  const std::string where = std::string(words.file) + " " + path + ": ";
  struct stat status {};
  // Asked before opening, since opening a FIFO to read would wait for a writer.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = where + "cannot be read (no regular file)";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text;
  if (file) text.assign(std::istreambuf_iterator<char>(file), {});
  if (!file && !file.eof()) {
    error = where + "cannot be read";
    return false;
  }
  if (text.size() > kMaxSecretFile) {
    error = where + "larger than " + std::to_string(kMaxSecretFile) + " bytes";
    return false;
  }
  // One line break goes, '\n' before '\r' as they stand at the end: "abc\r\n" gives "abc".
  // "abc\n\n" keeps one '\n' and is refused below as several lines.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    error = where + words.empty;
    return false;
  }
  if (text.find('\n') != std::string::npos) {
    error = where + words.several_lines;
    return false;
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    warning = where + "readable by others than its owner";
  }
  secret = std::move(text);
  return true;
}

}  // namespace smd
