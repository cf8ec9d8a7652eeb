// The HTTP listener's socket, bound before the server takes it over, so
// that a refusal says why in the kernel's words. Only SO_REUSEADDR is set:
// a restart binds at once over connections still closing, while a second
// process on the same address fails instead of sharing the clients (and
// their tokens) with the first, as SO_REUSEPORT would let it.
#pragma once

#include <optional>
#include <string>

namespace smd::web {

struct ListenSocket {
  int fd = -1;
  int port = 0;  // the bound port: the one asked for, or the kernel's pick for 0
};

// `host` is an address or a name; each address it resolves to is tried in
// turn. Nothing, with `error` set, when none can be bound.
std::optional<ListenSocket> OpenListenSocket(const std::string& host, int port, int backlog,
                                             std::string& error);

}  // namespace smd::web
