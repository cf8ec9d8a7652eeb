#include "http_exchange.h"

#include <strings.h>

namespace smd::web {

namespace {

const std::string* Find(const NameValues& list, const std::string& name, bool any_case) {
  for (const auto& [key, value] : list) {
    if (any_case ? strcasecmp(key.c_str(), name.c_str()) == 0 : key == name) return &value;
  }
  return nullptr;
}

}  // namespace

const std::string* HttpRequest::Header(const std::string& name) const {
  return Find(headers, name, true);
}

const std::string* HttpRequest::Param(const std::string& name) const {
  return Find(query, name, false);
}

}  // namespace smd::web
