// The directory an OSC 7 file URL names. Shells write these URLs by hand,
// often with the path's spaces and non-ASCII letters left as they are, so the
// text is read the lenient way browsers read a file URL before it is parsed:
// such characters are percent-encoded, a backslash counts as a slash and a
// rootless path is made absolute.
//
// A URL naming another host is refused: a shell on another machine (over
// SSH) reports a directory of that machine, which must not move the tab.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/output_parsers/output_parsers.hpp"

namespace output_parsers {

// The machine's host name, read on first use and then kept for one parse.
class LazyHostName {
 public:
  explicit LazyHostName(HostNameReader reader) : reader_(reader) {}
  const std::optional<std::string>& get();

 private:
  HostNameReader reader_;
  bool read_ = false;
  std::optional<std::string> value_;
};

// Whether a URL's host (percent-decoded) stands for this machine: none or
// empty; "localhost" in any case with any trailing dots; or the machine's
// host name, both compared lower-cased (ASCII) without a trailing ".local".
bool is_this_machine(std::string_view host, LazyHostName& machine);

// The directory of a file URL of this machine: its path percent-decoded
// (invalid UTF-8 replaced), the slash before a drive letter ("/C:") removed.
// None when the text is not a file URL or names another host.
std::optional<std::string> directory_from_file_url(std::string_view url, LazyHostName& machine);

}  // namespace output_parsers
