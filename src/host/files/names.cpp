/*
 * Checks names and finds free ones. upload_destination joins the steps: validate_name trims and
 * checks, raw_names_in reads what the folder holds, and unique_name tries the candidates of
 * numbered_name until one is free.
 */
#include "host/files/names.hpp"

#include <system_error>

#include "host/files/folder_reader.hpp"
#include "shared/models/text.hpp"

namespace files {

base::Result<std::string> validate_name(std::string_view name) {
  const std::string_view trimmed = models::text::trim_white_space(name);
  if (trimmed.empty()) return base::fail("Name cannot be empty.");
  // Tested after trimming, so " .. " is refused as well.
  if (trimmed.find_first_of("/\\") != std::string_view::npos || trimmed == "." || trimmed == "..") {
    return base::fail("Name cannot contain a path separator.");
  }
  if (trimmed.find('\0') != std::string_view::npos) {
    return base::fail("Name cannot contain a NUL character.");
  }
  return std::string(trimmed);
}

namespace detail {

std::string numbered_name(std::string_view name, std::uint64_t n) {
  if (n < 2) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // With no dot, or only a leading one, the number goes at the end; "a.txt" splits at 1 and gives
  // "a (2).txt".
  const std::size_t split = (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
  std::string out(name.substr(0, split));
  out += " (";
  out += std::to_string(n);
  out += ')';
  out += name.substr(split);
  return out;
}

}  // namespace detail

std::string unique_name(const std::set<std::string>& taken, std::string_view name) {
  // Each candidate differs from the others, so at most taken.size() of them
  // can be taken: the search ends.
  for (std::uint64_t n = 1;; ++n) {
    // With "a.txt" and "a (2).txt" taken, n = 1 and 2 fail and n = 3 gives "a (3).txt".
    std::string candidate = detail::numbered_name(name, n);
    if (!taken.contains(candidate)) return candidate;
  }
}

base::Result<std::filesystem::path> upload_destination(const std::filesystem::path& folder,
                                                       std::string_view name) {
  auto checked = validate_name(name);
  if (!checked) return std::move(checked).take_error();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return base::fail("That upload destination is not a folder.");
  }
  // The name is free as of this reading of the folder; nothing is created here to hold it.
  return folder / unique_name(detail::raw_names_in(folder), *checked);
}

}  // namespace files
