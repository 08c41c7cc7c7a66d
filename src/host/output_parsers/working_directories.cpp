// The working-directory parser: every OSC sequence, "ESC ]", then a body
// without BEL, then BEL or ST (the first of them ends the body, so an ESC
// that does not begin ST stays in it). Only two bodies name a directory:
// "9;9;" with a plain path and "7;" with a file URL.
#include <string>

#include "host/output_parsers/file_url.hpp"
#include "host/output_parsers/output_parsers.hpp"
#include "host/output_parsers/report_readers.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace output_parsers {
namespace {

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::optional<std::string> directory_of(std::string_view body, LazyHostName& machine) {
  if (body.size() > 3 && body.starts_with("9;9;")) {
    std::string_view path = trim_quotes(models::text::trim_white_space(body.substr(4)));
    if (path.empty()) return std::nullopt;
    std::string out;
    codec::utf8::append_lossy(out, path);
    return out;
  }
  if (body.size() >= 2 && body.starts_with("7;")) {
    return directory_from_file_url(body.substr(2), machine);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> parse_working_directories(std::string_view text,
                                                   HostNameReader host_name) {
  return directories_of(directory_bodies(text), host_name);
}

std::vector<std::string> directories_of(const std::vector<std::string>& bodies,
                                        HostNameReader host_name) {
  std::vector<std::string> directories;
  if (bodies.empty()) return directories;
  LazyHostName machine(host_name);
  for (const std::string& body : bodies) {
    if (auto directory = directory_of(body, machine)) directories.push_back(std::move(*directory));
  }
  return directories;
}

}  // namespace output_parsers
