// The relay's answer read as a push outcome, and the report text.
#include "host/push/outcome.hpp"

#include <cstdio>
#include <utility>

#include "shared/debug/log.hpp"
#include "shared/models/text.hpp"

namespace push {

namespace {

// In the order of PushOutcome.
constexpr std::array<std::string_view, 6> kOutcomeNames{"Delivered", "Unregistered", "Dropped",
                                                        "Revoked",   "Failed",       "RateLimited"};

// The relay's words for a definite answer.
constexpr std::pair<std::string_view, PushOutcome> kResultWords[] = {
    {"delivered", PushOutcome::delivered},
    {"unregistered", PushOutcome::unregistered},
    {"dropped", PushOutcome::dropped},
};

// Characters a log line must not carry as they are: C0 and C1 controls,
// DEL, and the format characters that are invisible or reorder text (soft
// hyphen, zero-width and direction marks, line and paragraph separators,
// byte-order mark, interlinear annotation, tags).
constexpr std::pair<char32_t, char32_t> kEscaped[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},     {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},   {0x70F, 0x70F},   {0x180E, 0x180E}, {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0xE0000, 0xE0FFF},
};

bool escaped(char32_t c) {
  for (const auto& [first, last] : kEscaped) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
  out += '}';
}

}  // namespace

std::string_view outcome_name(PushOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

std::string quoted_debug(std::string_view word) {
  std::string out = "\"";
  for (char32_t c : models::text::decode_lossy(word)) {
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (escaped(c)) {
          append_hex_escape(out, c);
        } else {
          models::text::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

Verdict outcome_of(const RelayAnswer& answer) {
  if (const auto* error = std::get_if<RelayError>(&answer)) {
    PushOutcome outcome = error->kind == RelayError::Kind::rate_limited ? PushOutcome::rate_limited
                                                                        : PushOutcome::failed;
    return {outcome, "a push was not sent: " + error->text};
  }
  const std::string& word = std::get<RelayReply>(answer).result;
  for (const auto& [known, outcome] : kResultWords) {
    if (word == known) return {outcome, std::nullopt};
  }
  return {PushOutcome::failed, "the control plane answered a push with " + quoted_debug(word)};
}

Verdict grant_outcome_of(const RelayAnswer& answer) {
  const auto* error = std::get_if<RelayError>(&answer);
  if (error != nullptr && error->kind == RelayError::Kind::unauthorized) {
    return {PushOutcome::revoked, std::nullopt};
  }
  return outcome_of(answer);
}

void report(std::string_view text) {
  std::string line = "quorvane: ";
  line.append(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (debug::sync_debug()) debug::sync_log("completion", text);
}

}  // namespace push
