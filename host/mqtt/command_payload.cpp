/*
 * Turns a raw MQTT payload into a command in stages, size, JSON, id and then the command's own
 * fields, and the first stage to fail ends it with an error.
 */
#include "command_payload.h"

#include "host/device_calls/command_json.h"

namespace smd::mqtt {

std::optional<HostCommand> ReadCommandPayload(const std::string& payload, std::size_t size,
                                              const std::vector<int>& allowed, Json::Value& id,
                                              std::string& error) {
  if (size > kMaxCommandBody) {
    error = "the payload is larger than " + std::to_string(kMaxCommandBody) + " bytes";
    return std::nullopt;
  }
  Json::Value root;
  if (!ParseCommandJson(payload, root, error)) return std::nullopt;
  if (root.isMember(kCommandIdMember)) {
    const Json::Value& given = root[kCommandIdMember];
    // 7 and 7.0 would be one id to a reader and two to us: whole only.
    const bool whole = given.type() == Json::intValue || given.type() == Json::uintValue;
    if (!given.isString() && !whole) {
      error = "\"id\" is to be a string or a whole number";
      return std::nullopt;
    }
    // Handed out before the command itself is checked, so that a refusal by CommandFromObject can
    // still be answered under the sender's id.
    id = given;
  }
  return CommandFromObject(root, allowed, error, kCommandIdMember);
}

}  // namespace smd::mqtt
