// A command as it comes on a unit's command topic: the HTTP API's body
// with an optional correlation "id". Read apart from the bridge, with no
// broker and no unit, so that any bytes can be fed to it
// (fuzz/mqtt_command_fuzzer.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/input/host_command.h"
#include "sdk/json.h"

namespace smd::mqtt {

inline constexpr char kCommandIdMember[] = "id";

// The command `payload` holds, one of the `allowed` codes, and its "id"
// (a string or a whole number; null when none was given or the payload
// was refused before it was read); nullopt with `error` in one line when
// it holds none. `size` is the payload's as sent: over kMaxCommandBody it
// is refused by its size alone, `payload` unread.
std::optional<HostCommand> ReadCommandPayload(const std::string& payload, std::size_t size,
                                              const std::vector<int>& allowed, Json::Value& id,
                                              std::string& error);

}  // namespace smd::mqtt
