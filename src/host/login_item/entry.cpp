// The autostart entry's text. Exec= is read in two steps by the desktop: the
// string escapes of every value ("\\", "\n", "\t", "\r") are undone first,
// then the quoting of arguments, inside which '"', '`', '$' and '\' carry a
// backslash; "%" starts a field code everywhere and is doubled. The path is
// always quoted, so spaces and the shell's special characters need nothing
// more. A literal backslash thus takes four.
#include <string>

#include "host/login_item/login_item.hpp"
#include "shared/codec/utf8.hpp"

namespace login_item {
namespace {

bool writable(std::string_view path) {
  if (!codec::utf8::is_valid(path)) return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string exec_value(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

base::Result<std::string> autostart_entry(const fs::path& exe) {
  if (!writable(exe.native())) {
    return base::fail("the app's path cannot be written in an autostart entry");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "Exec=" +
         exec_value(exe.native()) +
         "\n"
         "Terminal=false\n";
}

}  // namespace login_item
