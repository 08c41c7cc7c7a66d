/*
 * Decodes bytes as UTF-8 one sequence at a time, to check text, repair it and make path keys. One
 * strict decoder serves both the check and the repair, so they agree on what is valid. Keys are
 * built from repaired text, so they are valid UTF-8 whatever bytes the path holds.
 */
#include "shared/host_files/text.hpp"

#include <cstdint>

namespace host_files {
namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it
// is invalid; `invalid` then holds how many bytes form the maximal invalid
// subpart (at least 1).
std::size_t valid_sequence(std::string_view bytes, std::size_t& invalid) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = at(0);
  invalid = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Narrowing the second byte rejects overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= bytes.size()) return 0;
    const std::uint8_t byte = at(i);
    if (byte < low || byte > high) return 0;
    low = 0x80;
    high = 0xBF;
    // The bytes accepted so far are the invalid part if the next one fails: E2 82 41 gives 2, so
    // lossy_text writes one U+FFFD and keeps 41.
    invalid = i + 1;
  }
  return need + 1;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  std::size_t invalid = 0;
  while (!bytes.empty()) {
    const std::size_t length = valid_sequence(bytes, invalid);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t invalid = 0;
  while (!bytes.empty()) {
    const std::size_t length = valid_sequence(bytes, invalid);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(invalid);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

std::string exe_path_key(const std::filesystem::path& path) {
  // "/Opt/App/" ends as "\opt\app", and "/" alone as an empty key.
  std::string key = path_text(path);
  while (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace host_files
