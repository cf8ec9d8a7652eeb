// The host's configuration file (--config): a JSON object that people write
// by hand, read strictly so that a slip is reported rather than guessed at.
#pragma once

#include <cstddef>
#include <string>

#include "sdk/json.h"

namespace smd {

// Far beyond any unit's settings; a file larger than this is a mistake.
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
// Nesting deeper than this is no configuration (jsoncpp enforces the limit
// by throwing).
inline constexpr int kMaxConfigDepth = 64;

// Reads the regular file at `path` (at most kMaxConfigBytes) and parses it
// as one strict JSON object: no comments, no trailing commas, no text after
// it, no duplicate keys. False with `error` naming the path and the reason,
// on one line.
bool LoadConfigFile(const std::string& path, Json::Value& config, std::string& error);

// The same reading for any hand-written JSON object file (a site file, a
// unit's configuration named in it): `why` is the reason alone, for the
// caller to say where it comes from.
bool ReadJsonObjectFile(const std::string& path, Json::Value& value, std::string& why);

// The parsing of ReadJsonObjectFile, on text already read.
bool ParseJsonObject(const std::string& text, Json::Value& value, std::string& why);

}  // namespace smd
