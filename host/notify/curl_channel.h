// Sending one message through a channel with libcurl: a webhook's signed
// HTTP(S) POST, or an e-mail over SMTP with STARTTLS (smtp://, TLS
// required) or TLS from the start (smtps://). One attempt, bounded by the
// channel's time-out; the caller retries.
#pragma once

#include <string>

#include "host/notify/notify_message.h"
#include "host/notify/notify_settings.h"

namespace smd {

// What a channel reads from its files at start.
struct ChannelSecrets {
  std::string secret;  // webhook: the signing key; "": unsigned
  std::string user;    // mail
  std::string password;

  bool operator==(const ChannelSecrets& o) const {
    return secret == o.secret && user == o.user && password == o.password;
  }
};

struct SendResult {
  bool sent = false;
  // The receiver refused the message itself (an HTTP 4xx other than 408
  // and 429): sending it again would be refused again.
  bool refused = false;
  std::string error;  // why not, for the console
};

// Once, before any thread sends.
void StartCurl();

SendResult SendMessage(const NotifyChannel& channel, const ChannelSecrets& secrets,
                       const std::string& site, const NotifyMessage& message);

}  // namespace smd
