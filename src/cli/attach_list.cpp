/*
 * Turns the host's JSON array of terminals into text for the user, and a name the user typed back
 * into one of its entries. table and resolve count every entry in array order from 1, so a row's
 * number finds the same terminal as long as both are given the same array. resolve tries a list
 * number first, then a whole id, then the start of an id or a title. Every text table takes from
 * the JSON goes through printable before it is measured or appended.
 */
#include "cli/attach_list.hpp"

#include <locale.h>
#include <wchar.h>

#include <charconv>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/quote.hpp"

namespace cli::attach::args {
namespace {

using nlohmann::json;

// A missing member, one that is no string, or an entry that is no object reads as empty, so odd
// entries need no checks in the callers.
std::string text_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Folds only A to Z; the bytes of other letters must match exactly, so "É" and "é" differ.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A name that is a list number: an optional "+", then digits only.
std::optional<std::uint64_t> list_number(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  // A number too large for 64 bits is no list number; resolve then tries it as an id or title.
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// The columns a UTF-8 text takes on a terminal: two for a wide character
// (most of CJK, many emoji), none for a combining mark, as the C library's
// Unicode tables have it; one a character when they cannot be had. The
// user's own locale is not asked: the host's texts are always UTF-8.
std::size_t width_of(std::string_view text) {
  // Made once and kept for the life of the process.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::size_t columns = 0;
  if (utf8 == locale_t{}) {
    // Continuation bytes look like 10xxxxxx, so counting the others counts characters: "é" (C3 A9)
    // adds one.
    for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
  }
  // Changes the locale of this thread only; it must be put back before returning.
  const locale_t previous = ::uselocale(utf8);
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t character = 0;
    // Errors come back as -1 or -2, which as size_t exceed any remaining length, so the check
    // below catches both.
    const std::size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at) {
      // A NUL or a broken sequence: one column a byte.
      state = std::mbstate_t{};
      ++columns;
      ++at;
      continue;
    }
    // wcwidth gives -1 for a character it cannot show; like a combining mark, it adds nothing.
    const int width = ::wcwidth(character);
    columns += width > 0 ? static_cast<std::size_t>(width) : 0;
    at += length;
  }
  ::uselocale(previous);
  return columns;
}

// Text wider than the column is not cut; it pushes the rest of its row to the right.
void pad_right(std::string& out, std::string_view text, std::size_t columns) {
  out += text;
  for (std::size_t w = width_of(text); w < columns; ++w) out += ' ';
}

// The first `bytes` bytes, cut back to a character start.
std::string_view head_bytes(std::string_view text, std::size_t bytes) {
  // Past this check text[bytes] exists, so the loop below may look at the first byte left out.
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

std::string state_of(const json& terminal) {
  if (text_of(terminal, "status") == "exited") {
    auto code = terminal.find("exitCode");
    // dump accepts any JSON value: 3 gives "exited 3", null or a missing code "exited null".
    return "exited " + (code == terminal.end() ? std::string("null") : code->dump());
  }
  return text_of(terminal, "activity") == "active" ? "busy" : "idle";
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += '?';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 characters are C2 80 to C2 9F in UTF-8; the pair becomes one "?", while C2 A9 (©)
      // stays.
      out += '?';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

base::Result<json> resolve(const json& terminals, const std::optional<std::string>& name) {
  const json list = terminals.is_array() ? terminals : json::array();
  if (!name) {
    const json* best = nullptr;
    std::string best_key;
    for (const json& terminal : list) {
      if (text_of(terminal, "status") != "running") continue;
      std::string key;
      if (auto at = terminal.find("interactedAt"); at != terminal.end() && at->is_string()) {
        key = at->get<std::string>();
      } else if (auto made = terminal.find("createdAt");
                 made != terminal.end() && made->is_string()) {
        key = made->get<std::string>();
      }
      // Keys compare as text. On a tie the later entry wins, and a running terminal with neither
      // time has an empty key but can still be chosen.
      if (best == nullptr || key >= best_key) {
        best = &terminal;
        best_key = std::move(key);
      }
    }
    if (best == nullptr) return base::fail("no terminal is running");
    // Copied out, as best points into the local list.
    return *best;
  }
  // A position wins over an id that starts with the same digits. Out of range, as 7 among three
  // terminals, the name is tried as an id or title instead.
  if (auto number = list_number(*name); number && *number >= 1 && *number <= list.size()) {
    return list[static_cast<std::size_t>(*number - 1)];
  }
  // Whole ids go first, so that an id which also begins another one can still be named.
  for (const json& terminal : list) {
    if (text_of(terminal, "id") == *name) return terminal;
  }
  // An empty name (an unset variable in `kill "$id"`) begins every id: it
  // would name the only terminal there is.
  if (name->empty()) return base::fail("no terminal is \"\"; `quorvane ls` lists them");
  std::vector<const json*> found;
  for (const json& terminal : list) {
    // One condition for both, so a terminal matching by id and by title is found once and is not
    // ambiguous.
    if (text_of(terminal, "id").starts_with(*name) ||
        ascii_equal_ignoring_case(text_of(terminal, "title"), *name)) {
      found.push_back(&terminal);
    }
  }
  if (found.size() == 1) return *found.front();
  if (found.empty())
    return base::fail("no terminal is " + cli::quoted(*name) + "; `quorvane ls` lists them");
  return base::fail(cli::quoted(*name) + " names more than one terminal; use its number or id");
}

std::string table(const json& terminals, const std::optional<std::string>& home) {
  if (!terminals.is_array() || terminals.empty()) return "No terminals.\n";
  std::string out;
  std::size_t number = 0;
  for (const json& terminal : terminals) {
    // Counts every entry, whatever its state; skipping one would put the rows out of step with
    // resolve.
    const std::string index = std::to_string(++number);
    for (std::size_t w = index.size(); w < 3; ++w) out += ' ';
    out += index;
    out += "  ";
    out += printable(head_bytes(text_of(terminal, "id"), 8));
    out += "  ";
    // Made printable before padding, so that the width measured is that of the text shown.
    pad_right(out, printable(text_of(terminal, "title")), 20);
    out += "  ";
    pad_right(out, printable(state_of(terminal)), 8);
    out += "  ";
    std::string folder = text_of(terminal, "cwd");
    if (home && !home->empty() && folder.starts_with(*home)) {
      folder = "~" + folder.substr(home->size());
    }
    out += printable(folder);
    std::vector<std::string> viewers;
    if (auto list = terminal.find("viewers"); list != terminal.end() && list->is_array()) {
      for (const json& viewer : *list) {
        if (viewer.is_string()) viewers.push_back(printable(viewer.get<std::string>()));
      }
    }
    if (!viewers.empty()) {
      out += "  [";
      for (std::size_t i = 0; i < viewers.size(); ++i) {
        if (i > 0) out += ", ";
        out += viewers[i];
      }
      out += ']';
    }
    out += '\n';
  }
  return out;
}

}  // namespace cli::attach::args
