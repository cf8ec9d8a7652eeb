// Each channel's secrets read from their files at start: the webhook's
// signing key, the mail server's user and password.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/notify/curl_channel.h"
#include "host/notify/notify_settings.h"

namespace smd {

// False with `error` naming the file that cannot be read (never its
// content); `warnings` names files others than their owner may read.
bool ReadChannelSecrets(const NotifySettings& settings,
                        std::map<std::string, ChannelSecrets>& secrets, std::string& error,
                        std::vector<std::string>& warnings);

}  // namespace smd
