#include "shared/codec/sink.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "shared/codec/json_escape.hpp"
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

// What JSON holds for each ASCII byte, for one eight-byte store: the byte
// itself or its escape, and in the last byte how many bytes the escape adds
// to the one it stands for.
struct AsciiOut {
  std::array<char, 7> text{};
  std::uint8_t grows = 0;
};
static_assert(sizeof(AsciiOut) == 8);
constexpr std::array<AsciiOut, 0x80> ascii_out = [] {
  std::array<AsciiOut, 0x80> table{};
  for (std::size_t byte = 0; byte < 0x80; ++byte) {
    if (ascii_escapes[byte].empty()) {
      table[byte].text[0] = static_cast<char>(byte);
      continue;
    }
    for (std::size_t k = 0; k < ascii_escapes[byte].size(); ++k)
      table[byte].text[k] = ascii_escapes[byte][k];
    table[byte].grows = static_cast<std::uint8_t>(ascii_escapes[byte].size() - 1);
  }
  return table;
}();

// U+FFFD for one four-byte store, of which three bytes count.
constexpr std::array<char, 4> replacement = {'\xEF', '\xBF', '\xBD', '\0'};

// `utf8::sequence_length` for a byte of 0x80 and above at `p`, with the
// characters most text holds read in line: two bytes, or three after a lead
// byte whose second byte may be any continuation byte (all but 0xE0 and
// 0xED, which bar overlong forms and surrogates). Coloured compiler output
// quotes every name with U+2018 and U+2019, and a call per character costs
// more than the rest of its window.
[[gnu::always_inline]] inline std::size_t wide_length(const unsigned char* p, std::size_t left) {
  const unsigned lead = p[0];
  if (lead - 0xC2u <= 0xDFu - 0xC2u) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (lead - 0xE1u <= 0xEFu - 0xE1u && lead != 0xED) {
    return left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 ? 3 : 0;
  }
  return utf8::sequence_length(p, left);
}

// Writes the byte at `p` as JSON holds it; answers how many bytes of input it
// took. The stores may reach eight bytes past what counts.
inline std::size_t write_one(char*& w, const unsigned char* p, std::size_t left) {
  const unsigned char c = *p;
  if (c < 0x80) {
    std::memcpy(w, &ascii_out[c], sizeof(AsciiOut));
    w += 1 + ascii_out[c].grows;
    return 1;
  }
  if (const std::size_t n = utf8::sequence_length(p, left); n > 0) {
    for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<char>(p[k]);
    w += n;
    return n;
  }
  std::memcpy(w, replacement.data(), replacement.size());
  w += 3;
  return utf8::invalid_length(p, left);
}

#if defined(__SSE2__)
inline void copy16(char* to, const unsigned char* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

// How far past its start a window of sixteen reads: its sixteen bytes, a
// character running three past them, and the sixteen copied after that.
constexpr std::size_t window_reach = 16 + 3 + 16;

// Where windows of sixteen stop: each starts before `end`, and the input
// reaches a window's reach past its start.
inline std::size_t windows_stop(std::size_t size, std::size_t end) {
  return size >= window_reach ? std::min(end, size - window_reach + 1) : 0;
}

// Where the windows have got to: the next input byte, and where the output
// of input byte j goes, o + j. o moves on by what each escape adds; it stays
// within the string, as no input byte makes less than one byte of output.
struct Cursor {
  std::size_t i;
  char* o;
};

// Writes the special bytes of the window of sixteen at `window` one at a
// time, its sixteen bytes being already stored in place. The bytes up to the
// first special one are then right; each special one is written as it must
// be and the sixteen bytes after it are copied again, which puts the plain
// bytes up to the next in place. A character may run past the window.
[[gnu::always_inline]] inline Cursor write_each(Cursor c, const unsigned char* bytes,
                                                std::size_t size, std::size_t window,
                                                std::uint64_t mask) {
  while (mask != 0) {
    const std::size_t k = window + static_cast<std::size_t>(__builtin_ctzll(mask));
    const unsigned char byte = bytes[k];
    if (byte < 0x80) {
      std::memcpy(c.o + k, &ascii_out[byte], sizeof(AsciiOut));
      c.o += ascii_out[byte].grows;
      mask &= mask - 1;
      copy16(c.o + k + 1, bytes + k + 1);
      continue;
    }
    std::size_t took = wide_length(bytes + k, size - k);
    if (took > 0) {
      // Its bytes are among the sixteen from its start, and so are the plain
      // bytes after it up to the window's end.
      copy16(c.o + k, bytes + k);
    } else {
      took = utf8::invalid_length(bytes + k, size - k);
      std::memcpy(c.o + k, replacement.data(), replacement.size());
      c.o += 3 - took;
      copy16(c.o + k + took, bytes + k + took);
    }
    // The next window starts after the character.
    mask &= ~std::uint64_t{0} << (k + took - window);
    c.i = std::max(c.i, k + took);
  }
  return c;
}

// The same for a window of ASCII bytes, which spares the check for 0x80 and
// above at each special byte; answers the new o.
inline char* write_each_ascii(char* o, const unsigned char* bytes, std::size_t window,
                              unsigned mask) {
  while (mask != 0) {
    const std::size_t k = window + static_cast<unsigned>(__builtin_ctz(mask));
    const unsigned char byte = bytes[k];
    std::memcpy(o + k, &ascii_out[byte], sizeof(AsciiOut));
    o += ascii_out[byte].grows;
    mask &= mask - 1;
    copy16(o + k + 1, bytes + k + 1);
  }
  return o;
}

// Quotes windows of sixteen up to their stop. Each window is stored whole
// before it is looked at, which is all a window of plain bytes needs.
Cursor write_windows(Cursor c, const unsigned char* bytes, std::size_t size, std::size_t end) {
  const std::size_t stop = windows_stop(size, end);
  while (c.i < stop) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + c.i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.o + c.i), v);
    const std::size_t window = c.i;
    c.i += 16;
    c = write_each(c, bytes, size, window, json_plain::special(v));
  }
  return c;
}

// The same, with the escapes of a window spread out by shuffles
// (json_escape.hpp) when they are all of two bytes, as in plain text with
// its line ends. Any other window goes one special byte at a time: one of
// coloured text holds a six-byte escape or two, which that writes for less
// than any shuffle would, and one with a byte of 0x80 and above must have
// its UTF-8 checked.
[[gnu::target("ssse3")]] Cursor write_windows_shuffled(Cursor c, const unsigned char* bytes,
                                                       std::size_t size, std::size_t end) {
  const std::size_t stop = windows_stop(size, end);
  while (c.i < stop) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + c.i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.o + c.i), v);
    const std::size_t window = c.i;
    c.i += 16;
    const json_escape::Window sorted = json_escape::sort(v);
    if (sorted.special == 0) continue;
    if (sorted.others == 0)
      c.o = json_escape::write_two(c.o + window, sorted) - c.i;
    else if (_mm_movemask_epi8(v) == 0)
      c.o = write_each_ascii(c.o, bytes, window, sorted.special);
    else
      c = write_each(c, bytes, size, window, sorted.special);
  }
  return c;
}
#endif

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  // No input byte makes more than this much output (a control's \u00XX).
  constexpr std::size_t most_per_byte = 6;
  // Room is checked once per block of input. A block's last window of
  // sixteen may begin at its last byte and a character there run three bytes
  // further; stores reach up to sixteen bytes past what they keep.
  constexpr std::size_t block = 256;
  constexpr std::size_t block_room = most_per_byte * (block + 16 + 3) + 16 + 8;
  // Room is made ready (zero-filled) up to this much ahead of the need.
  constexpr std::size_t step = 2048;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  // Written straight into the string: terminal output has a line end every
  // few bytes, and an append per escape would cost more than the text. The
  // string is made long enough for a block's worst case before each block,
  // a step at a time so that little more than the output is zero-filled,
  // within room reserved once: for the text with half as much again in
  // escapes (coloured output comes near that), or, should the text escape
  // more, for the rest at the rate seen so far: grown as soon as that rate
  // says the room will not do, while little is written to copy, not when
  // it has run out (a full-screen program's output escapes more than the
  // guess, and would be copied near its end).
  const std::size_t start = out.size() + 1;
  auto room_for = [&](std::size_t at, std::size_t done) {
    const std::size_t left = size - done;
    const std::size_t halves = done == 0 ? 3 : (at - start) * 2 / done + 1;
    return std::min(most_per_byte * left + 16 + 8, left / 2 * halves + block_room);
  };
  out.reserve(start + room_for(start, 0));
  out.push_back('"');
  std::size_t at = start;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t block_end = std::min(size, i + block);
    const std::size_t needed = at + std::min(most_per_byte * (size - i) + 16 + 8, block_room);
    if (needed > out.size()) {
      // A step, though never past what the rest of this text may want.
      const std::size_t wanted = at + room_for(at, i);
      if (wanted > out.capacity()) out.reserve(wanted);
      out.resize(std::min(out.capacity(), std::max(needed, std::min(out.size() + step, wanted))));
    }
#if defined(__SSE2__)
    Cursor c{i, out.data() + (at - i)};
    c = json_escape::available() ? write_windows_shuffled(c, bytes, size, block_end)
                                 : write_windows(c, bytes, size, block_end);
    i = c.i;
    char* w = c.o + i;
#else
    char* w = out.data() + at;
#endif
    while (i < block_end) i += write_one(w, bytes + i, size - i);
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
