#include "shared/codec/sink.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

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

// How many bytes from p on are written as they are: printable ASCII other
// than the quote and the backslash. Output text is mostly that, so it is
// skipped a word at a time.
std::size_t plain_run(const unsigned char* p, std::size_t left) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t w) { return (w - ones) & ~w & high; };
  std::size_t i = 0;
  for (; i + 8 <= left; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    const std::uint64_t special = (w & high) | ((w - ones * 0x20) & ~w & high) |
                                  has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
    if (special) break;
  }
  while (i < left && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
  return i;
}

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

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  constexpr std::size_t longest_escape = 6;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  // Written straight into the string, grown only when an escape or a
  // replacement makes the text longer than what was set aside for it.
  std::size_t at = out.size();
  out.resize(at + s.size() + s.size() / 8 + longest_escape + 2);
  auto room = [&](std::size_t more) {
    if (at + more > out.size()) out.resize(std::max(out.size() * 2, at + more));
  };
  out[at++] = '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = plain_run(bytes + i, s.size() - i);
    room(run);
    std::memcpy(out.data() + at, s.data() + i, run);
    at += run;
    i += run;
    if (i == s.size()) break;
    const unsigned char c = bytes[i];
    std::string_view written;
    if (c >= 0x80) {
      const std::size_t n = utf8::sequence_length(bytes + i, s.size() - i);
      if (n > 0) {
        written = s.substr(i, n);
        i += n;
      } else {
        written = replacement;
        i += utf8::invalid_length(bytes + i, s.size() - i);
      }
    } else {
      written = ascii_escapes[c];
      ++i;
    }
    room(written.size());
    std::memcpy(out.data() + at, written.data(), written.size());
    at += written.size();
  }
  room(1);
  out[at++] = '"';
  out.resize(at);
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
