// The bearer token's file: one line, read once at start. The token never
// stands in the site file, which many may read, and is never logged.
#pragma once

#include <string>

namespace smd::web {

// The token (its trailing line break dropped) or false with `error`
// saying what is wrong with the file, without its content. `warning` is
// set when others than the file's owner may read it.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error,
                   std::string& warning);

}  // namespace smd::web
