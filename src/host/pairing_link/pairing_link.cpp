// The pairing link (see pairing_link.hpp). Each step is a small pure function
// so the desktop window's script and the phone's reader can be checked against
// it piece by piece.
#include "host/pairing_link/pairing_link.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "shared/base64/base64.hpp"

namespace pairing_link {
namespace {

constexpr std::string_view kPrefix = "quorvane://pair/";
constexpr std::string_view kWsScheme = "ws://";
constexpr std::string_view kDefaultLanPort = "47831";
constexpr std::string_view kKeyPrefix = "SHA256:";
constexpr std::string_view kHex = "0123456789ABCDEF";

// Spelled out for ASCII, so the locale and negative `char` values play no part.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Takes both cases; `compact_host_id` rules out upper case before calling it.
std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The byte is unsigned so that values from 0x80 up index the digits correctly: 0xE9 becomes "%E9".
void append_percent(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0f]);
}

// A path segment: the characters a URI component keeps, plus ":" so that
// "host:port" reads as written (the percent form of ":" is turned back).
std::string encode_path_segment(std::string_view segment) {
  // "/" is not kept: inside a segment it becomes "%2F", so it cannot be taken for a separator.
  // Text beyond ASCII is escaped byte by byte.
  constexpr std::string_view kKept = "-_.!~*'():";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    if (is_ascii_alnum(c) || kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      append_percent(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// A query key or value, form-encoded: a space is "+".
void append_form_encoded(std::string& out, std::string_view text) {
  // "+" is not kept, so a literal one becomes "%2B" and stays distinct from an encoded space.
  constexpr std::string_view kKept = "*-._";
  for (char c : text) {
    if (is_ascii_alnum(c) || kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_percent(out, static_cast<unsigned char>(c));
    }
  }
}

void append_query_pair(std::string& query, std::string_view key, std::string_view value) {
  if (!query.empty()) query.push_back('&');
  append_form_encoded(query, key);
  query.push_back('=');
  append_form_encoded(query, value);
}

// The "o" pair is written for every overlay, so the query is never empty; any mode but "custom"
// ends there.
std::string overlay_query(const models::PairingOverlay& overlay) {
  std::string query;
  append_query_pair(query, "o", compact_endpoint_id(overlay.endpoint_id));
  const models::OverlayRelays& relays = overlay.relays;
  if (relays.mode != "custom") return query;
  append_query_pair(query, "m", "c");
  // The URLs share one value, joined by spaces that the form encoding writes as "+".
  std::string urls;
  for (const std::string& url : relays.urls) {
    if (!urls.empty()) urls.push_back(' ');
    urls += url;
  }
  append_query_pair(query, "u", urls);
  // An empty token is left out just like an absent one.
  if (relays.token && !relays.token->empty()) append_query_pair(query, "a", *relays.token);
  return query;
}

}  // namespace

// Packs the 32 digits of a hyphenated UUID into 16 bytes before encoding them. An id of any other
// shape is returned as it came, even when the mismatch shows up only at its last character.
std::string compact_host_id(std::string_view host_id) {
  constexpr std::size_t kUuidChars = 36;
  constexpr std::array<std::size_t, 4> kHyphens{8, 13, 18, 23};
  if (host_id.size() != kUuidChars) return std::string(host_id);
  std::string bytes;
  bytes.reserve(16);
  int high = -1;  // the first digit of a byte until its second arrives
  for (std::size_t i = 0; i < host_id.size(); ++i) {
    const char c = host_id[i];
    // The groups have 8, 4, 4, 4 and 12 digits, all even, so a hyphen never falls between the two
    // digits of one byte.
    if (std::ranges::find(kHyphens, i) != kHyphens.end()) {
      if (c != '-') return std::string(host_id);
      continue;
    }
    // Lower-case digits only: the upper-case form is another id to the phone.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::string(host_id);
    // The check above lets only hex digits through, so the value is present.
    const int digit = *hex_value(c);
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>((high << 4) | digit));
      high = -1;
    }
  }
  return base64::encode_url(bytes);
}

// Reads the id in pairs of characters without reporting errors: a pair that is not hex is skipped
// and an odd last character is ignored. "a1zz0f7" gives the bytes a1 and 0f.
std::string compact_endpoint_id(std::string_view endpoint_id) {
  std::string bytes;
  bytes.reserve(endpoint_id.size() / 2);
  for (std::size_t i = 0; i + 1 < endpoint_id.size(); i += 2) {
    const char first = endpoint_id[i];
    const char second = endpoint_id[i + 1];
    const std::optional<int> low = hex_value(second);
    if (!low) continue;
    // "+f" gives the byte 0x0f.
    if (first == '+') {  // a signed one-digit number reads as that digit
      bytes.push_back(static_cast<char>(*low));
    } else if (const std::optional<int> high = hex_value(first)) {
      bytes.push_back(static_cast<char>((*high << 4) | *low));
    }
  }
  return base64::encode_url(bytes);
}

std::string compact_endpoint(std::string_view endpoint) {
  if (!endpoint.starts_with(kWsScheme)) return std::string(endpoint);
  const std::string_view rest = endpoint.substr(kWsScheme.size());
  // The first colon splits, so a bracketed IPv6 address breaks inside the brackets, fails the
  // digit check on the port and is returned unchanged.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::string(endpoint);
  const std::string_view host = rest.substr(0, colon);
  const std::string_view port = rest.substr(colon + 1);
  if (host.empty() || host.find('/') != std::string_view::npos) return std::string(endpoint);
  // Also catches a path after the port, since "/" is not a digit.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(endpoint);
  }
  // Compared as text, so a port written with a leading zero is kept.
  if (port == kDefaultLanPort) return std::string(host);
  return std::string(rest);
}

// The key is already base64, so it is respelled in the URL-safe alphabet rather than decoded:
// "SHA256:ab+/c=" becomes "ab-_c".
std::string compact_host_key(std::string_view host_key) {
  if (host_key.starts_with(kKeyPrefix)) host_key.remove_prefix(kKeyPrefix.size());
  while (host_key.ends_with('=')) host_key.remove_suffix(1);
  std::string out(host_key);
  // With "/" and "+" replaced, the path encoding has no need to escape them.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string encode_pairing_payload(const models::PairingPayload& payload) {
  // The segments are told apart by position alone, so their order is part of the link's format.
  // The local endpoint takes precedence over the general one when present.
  const std::string segments[] = {
      compact_host_id(payload.host_id),
      compact_endpoint(payload.local_endpoint ? *payload.local_endpoint : payload.endpoint),
      payload.pairing_token,
      compact_host_key(payload.host_key),
  };
  std::string link(kPrefix);
  for (std::size_t i = 0; i < std::size(segments); ++i) {
    // The separator is written even around an empty segment, which keeps the later ones in their
    // places.
    if (i > 0) link.push_back('/');
    link += encode_path_segment(segments[i]);
  }
  // Without an overlay the link ends after the host key, with no "?".
  if (payload.overlay) {
    link.push_back('?');
    link += overlay_query(*payload.overlay);
  }
  return link;
}

}  // namespace pairing_link
