/*
 * Goes through the channels in order and reads up to three files for each into the map entry under
 * the channel's name, stopping at the first failure.
 */
#include "host/notify/channel_secrets.h"

#include "host/input/secret_file.h"

namespace smd {

namespace {

constexpr SecretWords kKeyWords{"secret file", "holds no secret", "holds more than one line"};
constexpr SecretWords kUserWords{"user file", "holds no user name", "holds more than one line"};
constexpr SecretWords kPasswordWords{"password file", "is to hold the password on one line",
                                     "holds more than one line"};

// An empty path means the channel has no such file: that succeeds and leaves `out` as it was.
bool ReadOne(const std::string& path, const SecretWords& words, std::string& out,
             std::string& error, std::vector<std::string>& warnings) {
  if (path.empty()) return true;
  std::string warning;
  if (!ReadSecretFile(path, words, out, error, warning)) return false;
  if (!warning.empty()) warnings.push_back(warning);
  return true;
}

}  // namespace

bool ReadChannelSecrets(const NotifySettings& settings,
                        std::map<std::string, ChannelSecrets>& secrets, std::string& error,
                        std::vector<std::string>& warnings) {
  for (const NotifyChannel& channel : settings.channels) {
    // Creates the entry even for a channel without files, so each channel reached has one. After a
    // failure the map still holds what was read before it.
    ChannelSecrets& read = secrets[channel.name];
    if (!ReadOne(channel.secret_file, kKeyWords, read.secret, error, warnings) ||
        !ReadOne(channel.user_file, kUserWords, read.user, error, warnings) ||
        !ReadOne(channel.password_file, kPasswordWords, read.password, error, warnings)) {
      error = "notify channel " + channel.name + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace smd
