// The account service's base URL from the environment.
#include "host/network/account_url.hpp"

#include <cstdlib>
#include <optional>

#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace network {
namespace {

// The variable's value without surrounding white space and trailing "/",
// or none when it is unset, not UTF-8 or blank.
std::optional<std::string> read_base(const char* name) {
  const char* given = std::getenv(name);
  if (given == nullptr || !codec::utf8::is_valid(given)) return std::nullopt;
  std::string_view value = models::text::trim_white_space(given);
  if (value.empty()) return std::nullopt;
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

}  // namespace

std::string account_url() {
  if (auto base = read_base("QUORVANE_ACCOUNT_URL")) return *base;
  std::string url = read_base("QUORVANE_CONTROL_URL").value_or(std::string(kAccountOrigin));
  url += kAccountPath;
  return url;
}

}  // namespace network
