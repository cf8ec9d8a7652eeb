/*
 * Computes a keyed digest and spells it out in hex, high half of each byte first, so 0x3a gives
 * "3a" and the 32 bytes of SHA-256 give 64 characters.
 */
#include "host/notify/body_signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace smd {

std::string BodySignature(const std::string& secret, const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int index = 0; index < length; ++index) {
    hex += kHex[digest[index] >> 4];
    hex += kHex[digest[index] & 0xf];
  }
  return hex;
}

}  // namespace smd
