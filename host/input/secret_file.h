// A secret kept in a file of its own (the HTTP bearer token, the MQTT
// broker password): a regular file of one line, read once at start. The
// secret never stands in the site file, which many may read, and what is
// wrong with its file is said without its content.
#pragma once

#include <string>

namespace smd {

// What the messages call the file and what it should hold: each message is
// "FILE PATH: what is wrong".
struct SecretWords {
  const char* file;           // e.g. "token file"
  const char* empty;          // the file holds nothing but a line break
  const char* several_lines;  // the file holds more than one line
};

// The secret (its trailing line break, "\n" or "\r\n", dropped) or false
// with `error` saying what is wrong with the file, never its content.
// `warning` is set, on success only, when others than the file's owner may
// read it.
bool ReadSecretFile(const std::string& path, const SecretWords& words, std::string& secret,
                    std::string& error, std::string& warning);

}  // namespace smd
