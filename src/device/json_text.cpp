#include "json_text.h"

#include <cstring>

namespace ventorq {

bool ParseCommandObject(const void* in, int in_len, Json::Value& object) {
  const char* begin = static_cast<const char*>(in);
  const char* end = in_len > 0 ? begin + in_len : begin;
  if (begin == nullptr) begin = end = "";
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    if (!reader.parse(begin, end, object, true)) return false;
  } catch (const Json::Exception&) {
    // jsoncpp gives up on nesting deeper than its stack limit by throwing;
    // such a payload is no command either. Anything else (out of memory)
    // is not the payload's fault and goes on to the caller.
    return false;
  }
  return object.isObject();
}

const Json::Value* PresentMember(const Json::Value& object, const char* key) {
  const Json::Value* value = object.find(key, key + std::strlen(key));
  return value != nullptr && !value->isNull() ? value : nullptr;
}

}  // namespace ventorq
