/*
 * Reads command-line requests through the codec and turns between command lines and what the host
 * works with. Words are quoted into one shell string, and a shell's program name is matched to a
 * profile. Nothing is kept between calls.
 */
#include "host/local_messages/local_messages.hpp"

#include <utility>

#include "shared/codec/union_check.hpp"

namespace local_messages {

static_assert(codec::union_table_matches<LocalMessage>());

namespace {

bool plain_word_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_./=:@%+,").find(c) != std::string_view::npos;
}

// "/usr/bin/" gives "bin"; a lone "/" is not stripped and gives an empty name.
std::string_view base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

base::Result<LocalMessage> read_local_message(std::string_view text) {
  return codec::from_text<LocalMessage>(text);
}

// The reference points into the message, which must outlive it. Each alternative needs a
// request_id member for the visit to compile.
const std::string& request_id(const LocalMessage& message) {
  return std::visit([](const auto& kind) -> const std::string& { return kind.request_id; },
                    message);
}

std::string shell_words(std::span<const std::string> words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    // An empty word must be quoted as '' or it would vanish from the command line.
    bool plain = !word.empty();
    for (char c : word) plain = plain && plain_word_char(c);
    if (plain) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) {
      if (c == '\'') {
        // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += '\'';
  }
  return out;
}

std::optional<std::string> shell_id_for_program(std::span<const models::ShellProfile> profiles,
                                                std::string_view program) {
  while (!program.empty() && program.front() == '-') program.remove_prefix(1);
  const std::string_view base = base_name(program);
  for (const auto& profile : profiles) {
    if (profile.launcher) continue;
    if (profile.executable == program || profile.id == base) return profile.id;
  }
  // A separate pass, so that an exact executable or id match later in the list beats an earlier
  // one by base name alone.
  for (const auto& profile : profiles) {
    if (profile.launcher) continue;
    if (base_name(profile.executable) == base) return profile.id;
  }
  return std::nullopt;
}

}  // namespace local_messages
