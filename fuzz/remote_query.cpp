// Whatever a remote device puts in its WebSocket URL's query, and whatever
// head its request starts with: the query readers always answer, the
// sign-in they find is bounded UTF-8, the Base64 decoder's output length
// follows from its input, and the routing of a head never depends on bytes
// beyond its window.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/remote/head_route.hpp"
#include "host/remote/query.hpp"
#include "host/remote/timed_kind.hpp"
#include "shared/codec/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto sign_in = remote::url_sign_in(bytes)) {
    if (sign_in->size() > remote::sign_in_limit) std::abort();
    if (!codec::utf8::is_valid(*sign_in)) std::abort();
  }
  if (remote::wants_deflate(bytes) && bytes.find("z=deflate") == std::string_view::npos) {
    std::abort();
  }
  if (auto decoded = remote::decode_base64url(bytes)) {
    if (decoded->size() != size * 3 / 4) std::abort();
  }

  const remote::HeadRoute route = remote::route_of_head(bytes);
  if (size > remote::head_window &&
      route != remote::route_of_head(bytes.substr(0, remote::head_window))) {
    std::abort();
  }
  const std::size_t length = remote::head_length(bytes);
  if (length > size) std::abort();
  if (length != 0 && route == remote::HeadRoute::need_more) std::abort();

  if (auto kind = remote::detail::kind_in_head(bytes, {"auth", "session.attach"})) {
    if (*kind != "auth" && *kind != "session.attach") std::abort();
  }
  return 0;
}
