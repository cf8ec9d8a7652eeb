// The tokens the HTTP API takes, each with the name and role it goes by:
// from the tokens file, or the one token of a token file (an admin named
// "admin"). A token given is hashed with each entry's salt and compared
// in constant time; neither tokens nor hashes ever go into a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/input/roles.h"
#include "host/web/tokens_file.h"

namespace smd::web {

// Who a request speaks for.
struct Identity {
  std::string name;
  Role role = Role::kViewer;
};

class TokenRing {
 public:
  TokenRing() = default;  // no tokens: commands are off
  explicit TokenRing(std::vector<TokenEntry> entries);
  // The token file's one token: the site's administrator, "admin".
  static TokenRing SingleAdmin(const std::string& token);

  bool empty() const { return entries_.empty(); }
  // The same tokens with the same names and roles: a reload keeps the
  // server as it is.
  bool operator==(const TokenRing& other) const;
  // Whose `token` is; nothing for a token no entry holds.
  std::optional<Identity> Find(const std::string& token) const;

 private:
  std::vector<TokenEntry> entries_;
};

}  // namespace smd::web
