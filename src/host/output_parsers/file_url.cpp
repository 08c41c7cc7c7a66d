#include "host/output_parsers/file_url.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <climits>
#include <string>

#include "shared/codec/utf8.hpp"

namespace output_parsers {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters a URL may hold as they are (RFC 3986 unreserved and delimiters,
// less "[" and "]", which only an IPv6 host may use and which no host of this
// machine is written with).
bool kept_as_is(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/@!$&'()*+,;=").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// The text a browser would parse for a file URL: surrounding controls and
// spaces dropped, tabs and line breaks removed, a backslash read as a slash,
// everything else RFC 3986 does not allow percent-encoded. Query and fragment
// are cut off first: they never name part of a directory.
std::string lenient_url(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  text = text.substr(0, text.find_first_of("?#"));

  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '\\') {
      out += '/';
    } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += '%';
    } else if (c != '%' && kept_as_is(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
  return out;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A host name as compared with the machine's: ASCII lower case, without a
// trailing ".local" (the name mDNS gives the same machine).
std::string comparable_host(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  if (out.ends_with(".local")) out.resize(out.size() - 6);
  return out;
}

bool is_localhost(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  static constexpr std::string_view localhost = "localhost";
  return host.size() == localhost.size() &&
         std::equal(host.begin(), host.end(), localhost.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

// "/C:" and longer: a slash, one character and a colon.
bool starts_with_drive(std::string_view path) {
  if (path.size() <= 2 || path[0] != '/') return false;
  const auto* p = reinterpret_cast<const unsigned char*>(path.data()) + 1;
  const std::size_t n = std::max<std::size_t>(1, codec::utf8::sequence_length(p, path.size() - 1));
  return 1 + n < path.size() && path[1 + n] == ':';
}

}  // namespace

const std::optional<std::string>& LazyHostName::get() {
  if (!read_) {
    read_ = true;
    value_ = reader_();
  }
  return value_;
}

std::optional<std::string> machine_host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  std::string out;
  codec::utf8::append_lossy(out, std::string_view(name.data()));
  return out;
}

bool is_this_machine(std::string_view host, LazyHostName& machine) {
  if (host.empty() || is_localhost(host)) return true;
  const std::optional<std::string>& own = machine.get();
  return own && comparable_host(host) == comparable_host(*own);
}

std::optional<std::string> directory_from_file_url(std::string_view url, LazyHostName& machine) {
  const std::string text = lenient_url(url);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  // A file URL names no user and no port; a text that does is not one.
  if (u.scheme_id() != boost::urls::scheme::file || u.has_userinfo() || u.has_port()) {
    return std::nullopt;
  }
  if (u.has_authority() && !is_this_machine(u.host(), machine)) return std::nullopt;

  std::string directory;
  const std::string path = u.path();
  // A file URL's path is absolute, even when written without its slash.
  if (path.empty() || path.front() != '/') directory += '/';
  codec::utf8::append_lossy(directory, path);
  if (starts_with_drive(directory)) directory.erase(0, 1);
  return directory;
}

}  // namespace output_parsers
