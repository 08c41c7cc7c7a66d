/*
 * Strips whitespace from both ends of a reported account and turns blank or overlong names into
 * none.
 */
#include "host/core/account_name.hpp"

namespace core {

std::optional<std::string> clean_account(const std::optional<std::string>& account) {
  if (!account) return std::nullopt;
  const auto first = account->find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return std::nullopt;
  const auto last = account->find_last_not_of(" \t\r\n\v\f");
  std::string trimmed = account->substr(first, last - first + 1);
  // Measured after trimming, so surrounding spaces do not count.
  if (trimmed.size() > 128) return std::nullopt;
  return trimmed;
}

}  // namespace core
