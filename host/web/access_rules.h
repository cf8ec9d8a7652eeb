// Who may do what over HTTP. Reads are open to this machine (loopback)
// when the request names this machine, and need the bearer token from
// anywhere else; commands always need it, and with no token file
// configured nobody may send one. The token is compared in constant time
// and never kept in any message.
//
// Why the name matters: a web page whose name an attacker rebinds to
// 127.0.0.1 (DNS rebinding) reaches the listener from this machine's own
// browser, or through an ssh tunnel, with its own name in the Host header.
#pragma once

#include <optional>
#include <string>

namespace smd::web {

// kAdmin: the audit trail's export and a reload, beside what kCommand
// allows.
enum class Need { kRead, kCommand, kAdmin };

enum class Verdict {
  kAllowed,
  kUnauthorized,  // 401: no token or the wrong one
  kForbidden,     // 403: commands are off, no token file configured
};

// 127.0.0.0/8 and ::1, also as an IPv4-mapped IPv6 address; a text that
// is no address is not loopback.
bool IsLoopback(const std::string& address);

// The Host header names this machine: "localhost" or a name below it, a
// loopback address, or the address the host listens on (`listen_host`),
// each with or without a port. No header at all (HTTP/1.0, which no
// browser sends) counts as this machine.
bool NamesThisMachine(const std::string* host_header, const std::string& listen_host);

// The token a client must present, kept as a digest: comparing digests of
// equal length in constant time tells nothing of the token's length or
// of how much of it a guess got right.
class BearerToken {
 public:
  explicit BearerToken(const std::string& token);
  // `authorization`: the request's Authorization header ("Bearer TOKEN").
  bool Matches(const std::string& authorization) const;

 private:
  std::string digest_;
};

// `token` absent: no token file configured; `named_locally`: what
// NamesThisMachine said of the request.
Verdict Decide(Need need, const std::string& remote_address, bool named_locally,
               const std::string& authorization, const std::optional<BearerToken>& token);

}  // namespace smd::web
