// Who may do what over HTTP. Reads are open to this machine (loopback)
// when the request names this machine, and need a bearer token from
// anywhere else; commands always need one whose role allows them, and
// with no token configured nobody may send one. Tokens are compared in
// constant time (token_ring.h) and never kept in any message.
//
// Why the name matters: a web page whose name an attacker rebinds to
// 127.0.0.1 (DNS rebinding) reaches the listener from this machine's own
// browser, or through an ssh tunnel, with its own name in the Host header.
#pragma once

#include <optional>
#include <string>

#include "host/input/roles.h"
#include "host/web/token_ring.h"

namespace smd::web {

// kAdmin: the audit trail's export and a reload, beside what kCommand
// allows. Each is a role's: kRead a viewer's, kCommand an operator's,
// kAdmin an admin's.
enum class Need { kRead, kCommand, kAdmin };

Role RoleFor(Need need);

enum class Verdict {
  kAllowed,
  kUnauthorized,  // 401: no token or the wrong one
  kForbidden,     // 403: no token configured, or the token's role is too low
};

// What Decide() said, and of whom: a token's name and role, or "local"
// (a viewer) for a read from this machine without one.
struct Access {
  Verdict verdict = Verdict::kUnauthorized;
  Identity who;
  std::string refusal;  // why, for a verdict other than kAllowed
};

// The name of whoever reads from this machine without a token.
inline constexpr char kLocalReader[] = "local";

// 127.0.0.0/8 and ::1, also as an IPv4-mapped IPv6 address; a text that
// is no address is not loopback.
bool IsLoopback(const std::string& address);

// The Host header names this machine: "localhost" or a name below it, a
// loopback address, or the address the host listens on (`listen_host`),
// each with or without a port. No header at all (HTTP/1.0, which no
// browser sends) counts as this machine.
bool NamesThisMachine(const std::string* host_header, const std::string& listen_host);

// Whose token `authorization` ("Bearer TOKEN", any case of the scheme)
// carries; nothing for another scheme, none, or a token `tokens` lacks.
std::optional<Identity> Presented(const std::string& authorization, const TokenRing& tokens);

// `tokens` empty: none configured; `named_locally`: what NamesThisMachine
// said of the request.
Access Decide(Need need, const std::string& remote_address, bool named_locally,
              const std::string& authorization, const TokenRing& tokens);

}  // namespace smd::web
