#include "password_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <utility>

namespace smd::mqtt {

namespace {

// MQTT carries a password of up to 65535 bytes; a file this large holds
// no password a person made.
constexpr std::size_t kMaxPasswordFile = 4096;

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error,
                      std::string& warning) {
  const std::string where = "password file " + path + ": ";
  struct stat status {};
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
  if (text.size() > kMaxPasswordFile) {
    error = where + "larger than " + std::to_string(kMaxPasswordFile) + " bytes";
    return false;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty() || text.find('\n') != std::string::npos) {
    error = where + "is to hold the password on one line";
    return false;
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    warning = where + "readable by others than its owner";
  }
  password = std::move(text);
  return true;
}

}  // namespace smd::mqtt
