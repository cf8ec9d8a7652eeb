#include "host/web/token_ring.h"

#include <utility>

#include "host/web/token_hash.h"

namespace smd::web {

namespace {

constexpr char kSingleTokenName[] = "admin";
// The token file's token is only ever kept in memory, where a salt
// guards against nothing: a fixed one lets a reload see it unchanged.
constexpr char kSingleTokenSalt[] = "smdhost-single-token";

}  // namespace

TokenRing::TokenRing(std::vector<TokenEntry> entries) : entries_(std::move(entries)) {}

TokenRing TokenRing::SingleAdmin(const std::string& token) {
  TokenEntry entry;
  entry.name = kSingleTokenName;
  entry.role = Role::kAdmin;
  entry.salt = kSingleTokenSalt;
  entry.hash = SaltedHash(entry.salt, token);
  return TokenRing({std::move(entry)});
}

bool TokenRing::operator==(const TokenRing& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const TokenEntry& a = entries_[i];
    const TokenEntry& b = other.entries_[i];
    if (a.name != b.name || a.role != b.role || a.salt != b.salt || a.hash != b.hash) return false;
  }
  return true;
}

std::optional<Identity> TokenRing::Find(const std::string& token) const {
  // Every entry is tried, also after a match: the time taken tells
  // nothing of which entry matched.
  std::optional<Identity> found;
  for (const TokenEntry& entry : entries_) {
    const std::string hash = SaltedHash(entry.salt, token);
    if (!hash.empty() && SameBytes(hash, entry.hash) && !found) {
      found = Identity{entry.name, entry.role};
    }
  }
  return found;
}

}  // namespace smd::web
