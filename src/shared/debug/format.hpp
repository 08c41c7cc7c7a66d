// A small "{}" formatter for log messages and error texts (the standard
// library of this compiler has no std::format). Each "{}" takes the next
// argument as written by operator<<; "{{" and "}}" stand for braces.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace debug {

namespace detail {
void format_piece(std::ostringstream& out, std::string_view& pattern);
}

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::ostringstream out;
  ((detail::format_piece(out, pattern), out << args), ...);
  detail::format_piece(out, pattern);
  out << pattern;
  return out.str();
}

}  // namespace debug
