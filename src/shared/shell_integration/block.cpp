// The integration block's text and how it is found again in a startup file.
#include <string>

#include "shared/shell_integration/shell_integration.hpp"

namespace shell_integration {
namespace {

// The path quoted for a POSIX shell (and fish): single quotes, with every
// single quote written as '\''.
std::string quoted(std::string_view exe) {
  std::string out = "'";
  for (char c : exe) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

}  // namespace

std::string block_for(bool fish, std::string_view exe) {
  const std::string e = quoted(exe);
  std::string block;
  block += start_marker;
  block += "\n";
  block += "# Opens this terminal in Quorvane's host. Turn it off in the\n";
  block += "# app's Settings, or with `quorvane shell-integration off`.\n";
  if (fish) {
    block +=
        "if status is-interactive; and status is-login; and not set -q QUORVANE_SESSION_ID; "
        "and test -x " +
        e + "\n";
    // fish does not leave on `exit` in a file it sources at start-up (it only
    // stops reading the file), so the outer shell ends by replacing itself.
    block += "    " + e + " enter --shell (status fish-path); and exec true\n";
    block += "end\n";
  } else {
    block += "case $- in *i*)\n";
    block +=
        "  if [ -z \"$QUORVANE_SESSION_ID\" ] && [ -t 0 ] && [ -t 1 ] && [ -x " + e + " ]; then\n";
    block += "    " + e + " enter --shell \"$0\" && exit\n";
    block += "  fi;;\n";
    block += "esac\n";
  }
  block += end_marker;
  block += "\n";
  return block;
}

Stripped strip_block(std::string_view text) {
  const std::size_t start = text.find(start_marker);
  const std::size_t end = text.find(end_marker);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
    return {std::string(text), false};
  }
  std::string_view after = text.substr(end + end_marker.size());
  if (!after.empty() && after.front() == '\n') after.remove_prefix(1);
  std::string out(text.substr(0, start));
  out += after;
  return {std::move(out), true};
}

}  // namespace shell_integration
