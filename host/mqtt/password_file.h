// The broker password's file: one line, read once at start. The password
// never stands in the site file, which many may read, and is never said
// on the console, in events or in the history.
#pragma once

#include <string>

namespace smd::mqtt {

// The password (its trailing line break dropped) or false with `error`
// saying what is wrong with the file, never its content. `warning` is set
// when others than the file's owner may read it.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error,
                      std::string& warning);

}  // namespace smd::mqtt
