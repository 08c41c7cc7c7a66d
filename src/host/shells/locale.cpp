// The system locale, for a session whose host has no LANG of its own.
#include <algorithm>
#include <cstdlib>

#include "host/shells/shells.hpp"
#include "shared/host_files/atomic_file.hpp"

namespace shells {
namespace {

// Works out one UTF-8 locale name per process, from the first non-empty locale variable or else
// from the system's locale files. Values from either source pass through locale_from, which
// normalises or rejects them. The first source with a value decides: if that value is rejected,
// the answer is none and later sources are not tried.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// LANG from a shell-style assignment file such as /etc/locale.conf.
std::optional<std::string> lang_in(const char* file) {
  auto read = host_files::read_whole_file(file);
  if (!read) return std::nullopt;
  std::string_view rest = *read;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view text = trimmed(rest.substr(0, end));
    // The last line may lack a newline, and then end + 1 would reach past the text.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (text.substr(0, 5) != "LANG=") continue;
    text.remove_prefix(5);
    // The length test keeps a lone quote from being taken as its own closing quote.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
      text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

// For example, "de_DE.ISO-8859-1@euro" loses its modifier, then its codeset, and becomes
// "de_DE.UTF-8". Names without an underscore, such as "C" or "POSIX", give none.
std::optional<std::string> locale_from(std::string_view value) {
  std::string_view text = trimmed(value);
  text = trimmed(text.substr(0, text.find('@')));
  text = text.substr(0, text.find('.'));  // the codeset is always UTF-8 in a session
  if (text.find('_') == std::string_view::npos) return std::nullopt;
  for (char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(text) + ".UTF-8";
}

const std::optional<std::string>& system_locale() {
  // Computed on the first call; later changes to the environment or the files are not seen.
  static const std::optional<std::string> locale = []() -> std::optional<std::string> {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && value[0] != '\0') return locale_from(value);
    }
    for (const char* file : {"/etc/locale.conf", "/etc/default/locale"}) {
      if (auto lang = lang_in(file)) return locale_from(*lang);
    }
    return std::nullopt;
  }();
  return locale;
}

}  // namespace shells
