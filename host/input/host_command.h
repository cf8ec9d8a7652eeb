// A control command as given on the command line:
//   CODE                    no payload
//   CODE:words:W1,W2,...    16-bit words (decimal 0..65535), in this host's byte order
//   CODE:text:TEXT          the text's bytes, as they are (TEXT may hold ':')
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace smd {

// Who sent a command, for the audit trail: the way it came ("http",
// "mqtt", "modbus", "command-line", "group"), the name the sender goes by
// there (a token's name, an MQTT client, a group's name) and where it came
// from (a remote address; empty where there is none).
struct CommandAuthor {
  std::string path;
  std::string name;
  std::string from;
};

struct HostCommand {
  std::string source;  // as given, for messages
  int code = 0;
  std::vector<unsigned char> payload;  // handed to DeviceIoControl as `in`
  // The client said it means a command that may stop cooling ("confirm":
  // true). The command line is explicit in itself: its commands are
  // confirmed as they are written.
  bool confirmed = false;
  CommandAuthor author;
};

// The command, or nothing with `error` saying what is wrong with `text`.
std::optional<HostCommand> ParseHostCommand(const std::string& text, std::string& error);

}  // namespace smd
