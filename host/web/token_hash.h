// How a token is kept in the tokens file: a salted SHA-256 of it, never
// the token itself. The tokens smdhost makes are 32 random bytes, far
// beyond any guessing, so one salted hash is enough: a slow password hash
// (bcrypt, scrypt) only helps with secrets people chose themselves. The
// salt keeps two files that hold the same token from showing it.
#pragma once

#include <optional>
#include <string>

namespace smd::web {

inline constexpr std::size_t kTokenBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;

// SHA-256 of `salt` then `token`, as bytes.
std::string SaltedHash(const std::string& salt, const std::string& token);

// `size` bytes from OpenSSL's generator; nothing when it has none to give.
std::optional<std::string> RandomBytes(std::size_t size);

// Lower-case hex, and back (nothing for odd lengths or other characters).
std::string HexText(const std::string& bytes);
std::optional<std::string> FromHex(const std::string& text);

// Equal in constant time: how long a guess matched is not told.
bool SameBytes(const std::string& a, const std::string& b);

}  // namespace smd::web
