#include "token_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace smd::web {

namespace {

// A token is a secret of a few dozen characters; a larger file is not one.
constexpr std::size_t kMaxTokenFile = 4096;

// An HTTP header carries visible ASCII: a token with anything else could
// never be presented.
bool Presentable(const std::string& token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error,
                   std::string& warning) {
  const std::string where = "token file " + path + ": ";
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = where + "cannot be read (no regular file)";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text;
  if (file) {
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  if (!file && !file.eof()) {
    error = where + "cannot be read";
    return false;
  }
  if (text.size() > kMaxTokenFile) {
    error = where + "larger than " + std::to_string(kMaxTokenFile) + " bytes";
    return false;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    error = where + "holds no token";
    return false;
  }
  if (text.find('\n') != std::string::npos) {
    error = where + "holds more than one line";
    return false;
  }
  if (!Presentable(text)) {
    error = where + "the token has blanks or characters a header cannot carry";
    return false;
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    warning = where + "readable by others than its owner";
  }
  token = std::move(text);
  return true;
}

}  // namespace smd::web
