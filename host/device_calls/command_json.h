// A control command as a remote client writes it in JSON, and its outcome
// as JSON, shared by every client side (the HTTP API, MQTT): one reading
// of a command body, so that both take exactly the same commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/device_calls/device_calls.h"
#include "host/input/host_command.h"
#include "sdk/json.h"

namespace smd {

// The largest command body taken: a set point in JSON text, or the most
// words one Modbus write carries, with room to spare.
inline constexpr std::size_t kMaxCommandBody = 4096;
// Registers one Modbus "write multiple registers" request carries.
inline constexpr std::size_t kMaxCommandWords = 123;

// `body` as one JSON object, strictly (no comments, nothing after it,
// flat); false with `error` saying why in one line.
bool ParseCommandJson(const std::string& body, Json::Value& root, std::string& error);

// {"code": N} with at most one of "words": [W, ...] (0..65535 each, 1 to
// 123 of them, in this host's byte order as --command takes them) and
// "text": "...", an optional "confirm": true|false (the client means a
// command that may stop cooling), and no other member but `also_allowed` (read by the
// caller; none when null). Only the `allowed` codes are taken: what the
// unit's type offers clients. The command's source reads as --command
// would write it ("106:words:22").
std::optional<HostCommand> CommandFromObject(const Json::Value& root,
                                             const std::vector<int>& allowed, std::string& error,
                                             const char* also_allowed = nullptr);

// Both of the above: a command body as the HTTP API takes it.
std::optional<HostCommand> ParseCommandBody(const std::string& body,
                                            const std::vector<int>& allowed, std::string& error);

// What a command did: the data id, code, DeviceIoControl's return, the
// integer it wrote (or null), the result query's answer and, when known,
// what that means.
Json::Value CommandDocument(std::uint32_t data_id, const CommandOutcome& outcome,
                            const char* meaning);

}  // namespace smd
