#include "token_file.h"

#include <algorithm>
#include <utility>

#include "host/input/secret_file.h"

namespace smd::web {

namespace {

constexpr SecretWords kTokenWords{"token file", "holds no token", "holds more than one line"};

// An HTTP header carries visible ASCII: a token with anything else could
// never be presented.
bool Presentable(const std::string& token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error,
                   std::string& warning) {
  std::string text, readable;
  if (!ReadSecretFile(path, kTokenWords, text, error, readable)) return false;
  if (!Presentable(text)) {
    error = std::string(kTokenWords.file) + " " + path +
            ": the token has blanks or characters a header cannot carry";
    return false;
  }
  warning = std::move(readable);
  token = std::move(text);
  return true;
}

}  // namespace smd::web
