// The webhook's signature: HMAC-SHA256 of the body keyed with the
// channel's secret, in lower-case hex, as the header
// "X-Smdhost-Signature: sha256=HEX" carries it.
#pragma once

#include <string>

namespace smd {

std::string BodySignature(const std::string& secret, const std::string& body);

}  // namespace smd
