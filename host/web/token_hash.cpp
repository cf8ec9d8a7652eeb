/*
 * Hashes salted tokens, draws random bytes and turns bytes into hex and back, with std::string as
 * the byte container. What HexText writes, FromHex reads back to the same bytes. Failure is told
 * by the return value: an empty string from SaltedHash, nullopt from RandomBytes and FromHex.
 */
#include "host/web/token_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace smd::web {

std::string SaltedHash(const std::string& salt, const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool done = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, salt.data(), salt.size()) == 1 &&
                    EVP_DigestUpdate(context, token.data(), token.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  // A real digest has 32 bytes, so an empty string can only mean failure; TokenRing::Find tests
  // for it before comparing.
  if (!done) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::optional<std::string> RandomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1) {
    return std::nullopt;
  }
  return bytes;
}

std::string HexText(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, 0xA3 would be negative and index outside kDigits; as 163 it gives 'a'
    // and '3'.
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> FromHex(const std::string& text) {
  // Empty text passes and gives empty bytes, not nullopt: ParseStored tests the salt for that
  // itself.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

bool SameBytes(const std::string& a, const std::string& b) {
  // Sizes first: CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace smd::web
