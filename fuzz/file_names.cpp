// Names from clients: any bytes give the name check a checked name or one
// of its errors, and the free-name search a name that is not taken, never a
// crash. The input's first line is the name; the other lines (at most 64,
// so the search stays short) are the names already taken.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "host/files/names.hpp"
#include "shared/models/text.hpp"

namespace {

constexpr std::size_t max_taken = 64;

void check_validate(std::string_view name) {
  auto checked = files::validate_name(name);
  if (!checked) {
    const std::string& error = checked.error();
    if (error != "Name cannot be empty." && error != "Name cannot contain a path separator." &&
        error != "Name cannot contain a NUL character.") {
      std::abort();
    }
    return;
  }
  const std::string& ok = *checked;
  // A checked name is one entry of the folder it is joined to: never empty,
  // never a way up or across, and already trimmed.
  if (ok.empty() || ok == "." || ok == "..") std::abort();
  if (ok.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) std::abort();
  if (models::text::trim_white_space(ok) != ok) std::abort();
  if (name.find(ok) == std::string_view::npos) std::abort();
}

void check_unique(std::string_view input) {
  std::set<std::string> taken;
  const std::size_t end = input.find('\n');
  const std::string_view name = input.substr(0, end);
  std::string_view rest =
      end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  while (!rest.empty() && taken.size() < max_taken) {
    const std::size_t cut = rest.find('\n');
    taken.emplace(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  const std::string unique = files::unique_name(taken, name);
  if (taken.contains(unique)) std::abort();
  if (!taken.contains(std::string(name)) && unique != name) std::abort();
  // The number goes in front of the extension: the name's end is kept.
  const std::size_t dot = name.rfind('.');
  const std::string_view extension =
      (dot == std::string_view::npos || dot == 0) ? std::string_view() : name.substr(dot);
  if (!std::string_view(unique).ends_with(extension)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_validate(input);
  check_unique(input);
  return 0;
}
