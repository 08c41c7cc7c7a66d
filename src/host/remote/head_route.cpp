// The routing test on a peeked request head.
#include "host/remote/head_route.hpp"

#include <algorithm>

namespace remote {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_folded(std::string_view text, std::string_view lower_needle) {
  return std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                     [](char a, char b) { return lower(a) == b; }) != text.end();
}

}  // namespace

HeadRoute route_of_head(std::string_view peeked) {
  const std::string_view window = peeked.substr(0, head_window);
  // Invalid UTF-8 in the head cannot form or break up these ASCII texts, so
  // the bytes are searched as they are.
  if (contains_folded(window, "upgrade: websocket")) return HeadRoute::websocket;
  if (head_length(window) != 0 || window.size() == head_window) return HeadRoute::file_server;
  return HeadRoute::need_more;
}

std::size_t head_length(std::string_view peeked) {
  const std::size_t crlf = peeked.find("\r\n\r\n");
  const std::size_t lf = peeked.find("\n\n");
  const std::size_t end = std::min(crlf == std::string_view::npos ? crlf : crlf + 4,
                                   lf == std::string_view::npos ? lf : lf + 2);
  return end == std::string_view::npos ? 0 : end;
}

}  // namespace remote
