// Reading the JSON payloads of text commands.
#pragma once

#include <string>

#include "sdk/json.h"

namespace ventorq {

// Parses `in_len` bytes of text (comments allowed) into an object; false when
// the text is not JSON or not an object. Never throws.
bool ParseCommandObject(const void* in, int in_len, Json::Value& object);

// The member when it exists and is not null; otherwise null.
const Json::Value* PresentMember(const Json::Value& object, const char* key);

// True for an absent member or one that jsoncpp can give as text; objects
// and arrays have no text form.
inline bool HasTextForm(const Json::Value* value) {
  return value == nullptr || (!value->isObject() && !value->isArray());
}

}  // namespace ventorq
