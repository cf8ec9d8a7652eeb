// JSON that people write by hand and remote clients send, read strictly:
// one value, no comments, no trailing commas, nothing after it, no
// duplicate keys. jsoncpp's strict mode alone still skips a comment
// between an object's members (`{"code": 100 /* c */}`), so the text is
// looked at for one first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "sdk/json.h"

namespace smd {

// Where the first comment starts: a '/' outside every string, which JSON
// has no other use for. std::nullopt when there is none.
std::optional<std::size_t> CommentAt(const std::string& text);

// Parses `text` as one JSON value, nesting at most `depth_limit` deep.
// False with `report` in jsoncpp's form ("* Line L, Column C\n  what\n"
// per fault) or, past the nesting limit, jsoncpp's one-line exception.
bool ParseStrictJson(const std::string& text, int depth_limit, Json::Value& value,
                     std::string& report);

}  // namespace smd
