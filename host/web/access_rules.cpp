/*
 * Turns a request's remote address, Host header and Authorization text into a verdict.
 * NamesThisMachine judges the Host header, and its answer goes into Decide as a flag beside the
 * address and the token text. Decide looks the token up through Presented and holds its role
 * against the one RoleFor gives for the need. Nothing is remembered between calls, so the outcome
 * depends on the arguments alone.
 */
#include "access_rules.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstring>

namespace smd::web {

namespace {

constexpr char kBearerScheme[] = "Bearer";
constexpr unsigned char kLoopbackNet = 127;
constexpr char kLocalName[] = "localhost";

// The credentials after "Bearer " (the scheme's case does not matter);
// nothing for another scheme or none.
std::optional<std::string> BearerCredentials(const std::string& authorization) {
  const std::size_t scheme = std::strlen(kBearerScheme);
  // The size test comes first so that the character after the scheme exists: a bare "Bearer" stops
  // there, and "BearerX" stops at the space test.
  if (authorization.size() <= scheme || authorization[scheme] != ' ' ||
      strncasecmp(authorization.c_str(), kBearerScheme, scheme) != 0) {
    return std::nullopt;
  }
  // Several spaces count as one separator; a text with nothing but spaces behind the scheme gives
  // nothing rather than an empty token.
  const std::size_t start = authorization.find_first_not_of(' ', scheme);
  if (start == std::string::npos) return std::nullopt;
  return authorization.substr(start);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The host part of a Host header: "[::1]:9" gives "::1", "name:9" gives
// "name"; lower case, without a root's trailing dot.
std::string HostPart(const std::string& header) {
  std::string host;
  if (!header.empty() && header.front() == '[') {
    const std::size_t close = header.find(']');
    // In "[::1]:9" the bracket closes at index 4, so 3 characters are taken from index 1. Without
    // a closing bracket the whole rest is the host.
    host = header.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    // An IPv6 address without brackets is cut at its first colon: "::1" leaves an empty host,
    // which NamesThisMachine turns down.
    host = header.substr(0, header.find(':'));
  }
  host = Lower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool NamesThisMachine(const std::string* host_header, const std::string& listen_host) {
  if (host_header == nullptr) return true;
  const std::string host = HostPart(*host_header);
  if (host.empty()) return false;
  // The dot belongs to the suffix: "app.localhost" matches, "notlocalhost" does not.
  if (host == kLocalName || EndsWith(host, std::string(".") + kLocalName)) return true;
  std::string listen = listen_host;
  // HostPart takes the brackets off the header's address, so they must come off here too or
  // "[::1]" would never equal "::1".
  if (listen.size() > 2 && listen.front() == '[' && listen.back() == ']') {
    listen = listen.substr(1, listen.size() - 2);
  }
  return IsLoopback(host) || host == Lower(listen);
}

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    unsigned char bytes[4];
    std::memcpy(bytes, &v4, sizeof bytes);  // network order: the net is the first byte
    return bytes[0] == kLoopbackNet;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == kLoopbackNet;
}

Role RoleFor(Need need) {
  switch (need) {
    case Need::kRead:
      return Role::kViewer;
    case Need::kCommand:
      return Role::kOperator;
    // Leaves the switch for the return below it, so a value outside the enum also asks for the
    // highest role.
    case Need::kAdmin:
      break;
  }
  return Role::kAdmin;
}

std::optional<Identity> Presented(const std::string& authorization, const TokenRing& tokens) {
  const std::optional<std::string> given = BearerCredentials(authorization);
  if (!given || tokens.empty()) return std::nullopt;
  return tokens.Find(*given);
}

Access Decide(Need need, const std::string& remote_address, bool named_locally,
              const std::string& authorization, const TokenRing& tokens) {
  Access access;
  const std::optional<Identity> who = Presented(authorization, tokens);
  // Such a read is allowed even with a wrong token or none; a token the ring knows only changes
  // the name and role reported.
  if (need == Need::kRead && named_locally && IsLoopback(remote_address)) {
    access.verdict = Verdict::kAllowed;
    access.who = who.value_or(Identity{kLocalReader, Role::kViewer});
    return access;
  }
  // Must come before the test of `who`: an empty ring never yields an identity, so a command would
  // otherwise be answered as unauthorized. A read from elsewhere goes on to the next branch.
  if (tokens.empty() && need != Need::kRead) {
    access.verdict = Verdict::kForbidden;
    access.refusal = "commands are off: no token file is configured";
  } else if (!who) {
    // The verdict stays at kUnauthorized, the default of Access.
    access.refusal = "a valid bearer token is needed";
  } else if (!RoleCovers(who->role, RoleFor(need))) {
    access.verdict = Verdict::kForbidden;
    access.refusal = std::string("this token's role (") + RoleName(who->role) + ") may not " +
                     (need == Need::kCommand ? "send commands or acknowledge alarms"
                                             : "do this: it is an admin's");
  } else {
    access.verdict = Verdict::kAllowed;
    access.who = *who;
  }
  return access;
}

}  // namespace smd::web
