// Which lines a connection on a reserve seat may send: the requests that
// are answered once and leave nothing bound to the connection, so that a
// person can still list, start in the background, detach, send and end
// terminals while every ordinary seat is taken, and find what holds them.
#pragma once

#include <string_view>

namespace local_clients {

// "local.hello", "local.list", "local.detach", "local.send", "session.close",
// and "local.enter" with `detached` true; in the object form or the array
// form (the type first, then the values in their order). Anything else,
// malformed text included, is not.
bool one_shot(std::string_view line);

}  // namespace local_clients
