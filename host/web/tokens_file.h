// The tokens file: who may use the HTTP API and in which role. One line
// per token, "NAME ROLE sha256:SALTHEX:HASHHEX" (token_hash.h says why a
// salted SHA-256); '#' starts a comment line, blank lines are allowed.
// It holds no token, only their hashes, but is still its owner's alone:
// `smdhost token add` makes it so.
#pragma once

#include <string>
#include <vector>

#include "host/input/roles.h"

namespace smd::web {

// Names are what the audit trail and the page show of who did something.
inline constexpr std::size_t kMaxTokenName = 64;

struct TokenEntry {
  std::string name;
  Role role = Role::kViewer;
  std::string salt;  // bytes
  std::string hash;  // bytes: SaltedHash(salt, token)
};

// A name is visible ASCII (no blank, no control character), at most
// kMaxTokenName bytes, and does not start with '#'; false with `why`.
bool CheckTokenName(const std::string& name, std::string& why);

// The file's line for `entry`, without its line break.
std::string TokenLine(const TokenEntry& entry);

// Every line of `text` into `entries`; each bad one is a fault "line N:
// what is wrong" (never the line itself: it may hold a pasted token). A
// name twice is a fault too.
bool ParseTokens(const std::string& text, std::vector<TokenEntry>& entries,
                 std::vector<std::string>& faults);

// The file at `path` read and parsed; its faults say "tokens file PATH:
// line N: ...". `warning` is set when others than its owner may read it.
bool ReadTokensFile(const std::string& path, std::vector<TokenEntry>& entries,
                    std::vector<std::string>& faults, std::string& warning);

}  // namespace smd::web
