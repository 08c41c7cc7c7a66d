#include "shared/codec/sink.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "shared/codec/json_plain.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/codec/value.hpp"

namespace codec {

void Sink::tree(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      null();
      break;
    case nlohmann::json::value_t::boolean:
      boolean(value.get<bool>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      unsigned_integer(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer:
      signed_integer(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      floating(value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      string(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      null();
      break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& item : value) tree(item);
      end_array();
      break;
    case nlohmann::json::value_t::object:
      begin_object();
      for (const auto& [k, v] : value.items()) {
        key(k);
        tree(v);
      }
      end_object();
      break;
  }
}

namespace {

// The escape written for an ASCII byte that needs one; empty for the rest.
constexpr std::array<std::string_view, 0x80> ascii_escapes = [] {
  std::array<std::string_view, 0x80> table{};
  constexpr std::string_view controls[] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (std::size_t byte = 0; byte < 0x20; ++byte) table[byte] = controls[byte];
  table['"'] = "\\\"";
  table['\\'] = "\\\\";
  return table;
}();

// What JSON holds for each ASCII byte, padded to eight bytes.
struct AsciiOut {
  std::array<char, 8> text{};
  std::size_t size = 0;
};
constexpr std::array<AsciiOut, 0x80> ascii_out = [] {
  std::array<AsciiOut, 0x80> table{};
  for (std::size_t byte = 0; byte < 0x80; ++byte) {
    if (ascii_escapes[byte].empty()) {
      table[byte].text[0] = static_cast<char>(byte);
      table[byte].size = 1;
      continue;
    }
    for (std::size_t k = 0; k < ascii_escapes[byte].size(); ++k)
      table[byte].text[k] = ascii_escapes[byte][k];
    table[byte].size = ascii_escapes[byte].size();
  }
  return table;
}();

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  // No input byte makes more than this much output (a control's \u00XX),
  // though an ASCII byte's eight padded bytes are stored.
  constexpr std::size_t most_per_byte = 6;
  constexpr std::size_t block = 256;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  // Written straight into the string, a block of input at a time with room
  // for its worst case made first: terminal output has a line end every few
  // bytes, and an append per escape would cost more than the text.
  // Room for `left` more input bytes: their worst case when that is small,
  // else an eighth more than they hold and a block's worst case; a block
  // short of room makes more. The string's own growth keeps that amortised.
  constexpr std::size_t block_room = most_per_byte * (block + 3) + 16 + 1;
  auto room_for = [](std::size_t left) {
    return std::min(most_per_byte * (left + 3) + 16 + 1, left + left / 8 + block_room);
  };
  std::size_t at = out.size();
  out.resize(at + 1 + room_for(s.size()));
  out[at++] = '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t block_end = std::min(s.size(), i + block);
    // A character that starts in the block may run three bytes past it; a
    // run of plain text is copied sixteen bytes at a time, and may end that
    // far past it.
    const std::size_t needed = at + most_per_byte * (block_end - i + 3) + 16 + 1;
    if (needed > out.size()) out.resize(std::max(needed, at + room_for(s.size() - i)));
    char* w = out.data() + at;
    while (i < block_end) {
#if defined(__SSE2__)
      if (s.size() - i >= 16) {
        // Stored whole; only the plain bytes at its front are kept.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        const std::size_t plain = json_plain::prefix(v);
        i += plain;
        w += plain;
        if (plain == 16) continue;
      }
#endif
      const unsigned char c = bytes[i];
      if (c < 0x80) {
        // Eight bytes written, the escape's (or the byte's) length kept:
        // one store, whatever the byte.
        const AsciiOut& written = ascii_out[c];
        std::memcpy(w, written.text.data(), written.text.size());
        w += written.size;
        ++i;
        continue;
      }
      std::string_view written;
      if (const std::size_t n = utf8::sequence_length(bytes + i, s.size() - i); n > 0) {
        written = s.substr(i, n);
        i += n;
      } else {
        written = replacement;
        i += utf8::invalid_length(bytes + i, s.size() - i);
      }
      for (const char byte : written) *w++ = byte;
    }
    at = static_cast<std::size_t>(w - out.data());
  }
  out.resize(at);
  out += '"';
}

void TextSink::newline_indent() {
  out_ += '\n';
  out_.append(has_element_.size() * 2, ' ');
}

void TextSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_element_.empty()) return;
  if (has_element_.back()) out_ += ',';
  has_element_.back() = true;
  if (pretty_) newline_indent();
}

void TextSink::begin_object() {
  before_value();
  out_ += '{';
  has_element_.push_back(false);
}

void TextSink::key(std::string_view key) {
  if (has_element_.back()) out_ += ',';
  has_element_.back() = true;
  if (pretty_) newline_indent();
  append_quoted(out_, key);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextSink::end_object() {
  bool had = has_element_.back();
  has_element_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

void TextSink::begin_array() {
  before_value();
  out_ += '[';
  has_element_.push_back(false);
}

void TextSink::end_array() {
  bool had = has_element_.back();
  has_element_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

void TextSink::null() {
  before_value();
  out_ += "null";
}

void TextSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextSink::unsigned_integer(std::uint64_t u) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, u);
  out_.append(buffer, end);
}

void TextSink::signed_integer(std::int64_t i) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
  out_.append(buffer, end);
}

void TextSink::floating(double d) {
  before_value();
  out_ += format_double(d);
}

void TextSink::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

// The tree under construction: a stack of open containers, and the key that
// the next value goes under when the innermost one is an object.
struct TreeSink::State {
  nlohmann::json root;
  std::vector<nlohmann::json*> open;
  std::string pending_key;
  bool started = false;

  nlohmann::json& place(nlohmann::json value) {
    if (open.empty()) {
      root = std::move(value);
      started = true;
      return root;
    }
    nlohmann::json& container = *open.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return container.back();
    }
    nlohmann::json& slot = container[pending_key];
    slot = std::move(value);
    return slot;
  }
};

TreeSink::TreeSink() : state_(std::make_unique<State>()) {}
TreeSink::~TreeSink() = default;

TreeSink::TreeSink(nlohmann::json& target_object) : state_(std::make_unique<State>()) {
  if (!target_object.is_object()) target_object = nlohmann::json::object();
  state_->open.push_back(&target_object);
  state_->started = true;
}

void TreeSink::begin_object() {
  state_->open.push_back(&state_->place(nlohmann::json::object()));
}
void TreeSink::key(std::string_view key) {
  state_->pending_key.assign(key);
}
void TreeSink::end_object() {
  state_->open.pop_back();
}
void TreeSink::begin_array() {
  state_->open.push_back(&state_->place(nlohmann::json::array()));
}
void TreeSink::end_array() {
  state_->open.pop_back();
}
void TreeSink::null() {
  state_->place(nullptr);
}
void TreeSink::boolean(bool b) {
  state_->place(b);
}
void TreeSink::unsigned_integer(std::uint64_t u) {
  state_->place(u);
}
void TreeSink::signed_integer(std::int64_t i) {
  state_->place(i);
}
void TreeSink::floating(double d) {
  state_->place(d);
}
void TreeSink::string(std::string_view s) {
  if (utf8::is_valid(s)) {
    state_->place(std::string(s));
    return;
  }
  std::string valid;
  utf8::append_lossy(valid, s);
  state_->place(std::move(valid));
}
void TreeSink::tree(const nlohmann::json& value) {
  state_->place(value);
}

void TreeSink::take(nlohmann::json& out) {
  out = std::move(state_->root);
}

}  // namespace codec
