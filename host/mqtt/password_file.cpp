#include "password_file.h"

#include "host/input/secret_file.h"

namespace smd::mqtt {

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error,
                      std::string& warning) {
  // Empty or several lines: the same answer, what the file is to hold.
  constexpr SecretWords kPasswordWords{"password file", "is to hold the password on one line",
                                       "is to hold the password on one line"};
  return ReadSecretFile(path, kPasswordWords, password, error, warning);
}

}  // namespace smd::mqtt
