// Each recogniser walks the sequence once with a small reader that consumes
// an expected byte or a run of a class of bytes and fails otherwise; the
// sequence is accepted only when the reader ends exactly at its last byte.
#include "host/terminal_queries/reports.hpp"

#include <cstddef>

namespace terminal_queries::reports {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool at_end() const { return at_ == bytes_.size(); }

  bool take(char c) {
    if (at_ == bytes_.size() || bytes_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool take(std::string_view text) {
    if (!bytes_.substr(at_).starts_with(text)) return false;
    at_ += text.size();
    return true;
  }

  // One or more bytes for which `accepts` holds.
  template <class Accepts>
  bool take_run(Accepts accepts) {
    const std::size_t start = at_;
    while (at_ < bytes_.size() && accepts(bytes_[at_])) ++at_;
    return at_ > start;
  }

  bool take_digits() { return take_run(is_digit); }

  // One character U+0020..U+00FF in UTF-8: one byte below 0x80, or C2/C3 and
  // a continuation byte.
  bool take_latin1_char() {
    if (at_ == bytes_.size()) return false;
    const auto lead = static_cast<unsigned char>(bytes_[at_]);
    if (lead >= 0x20 && lead < 0x80) {
      ++at_;
      return true;
    }
    if ((lead != 0xc2 && lead != 0xc3) || at_ + 1 == bytes_.size()) return false;
    const auto next = static_cast<unsigned char>(bytes_[at_ + 1]);
    if (next < 0x80 || next > 0xbf) return false;
    at_ += 2;
    return true;
  }

  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Three ';'-separated digit fields.
bool take_three_fields(Reader& r) {
  return r.take_digits() && r.take(';') && r.take_digits() && r.take(';') && r.take_digits();
}

}  // namespace

bool is_cursor_report(std::string_view bytes) {
  Reader r(bytes);
  if (!r.take("\x1b[")) return false;
  r.take('?');
  return r.take_digits() && r.take(';') && r.take_digits() && r.take('R') && r.at_end();
}

bool is_attributes_report(std::string_view bytes) {
  Reader r(bytes);
  return r.take("\x1b[") && (r.take('>') || r.take('?')) &&
         r.take_run([](char c) { return is_digit(c) || c == ';'; }) && r.take('c') && r.at_end();
}

bool is_scheme_report(std::string_view bytes) {
  return bytes == "\x1b[?997;1n" || bytes == "\x1b[?997;2n";
}

bool is_keyboard_report(std::string_view bytes) {
  Reader r(bytes);
  return r.take("\x1b[?") && r.take_digits() && r.take('u') && r.at_end();
}

bool is_color_report(std::string_view bytes) {
  Reader r(bytes);
  if (!(r.take("\x1b]10;") || r.take("\x1b]11;") || r.take("\x1b]12;"))) return false;
  const std::string_view value = r.rest();
  if (!r.take_run([](char c) { return c >= 0x21 && c <= 0x7e; })) return false;
  const std::size_t length = value.size() - r.rest().size();
  if (length == 1 && value[0] == '?') return false;
  return (r.take('\x07') || r.take("\x1b\\")) && r.at_end();
}

bool is_focus_report(std::string_view bytes) {
  return bytes == "\x1b[I" || bytes == "\x1b[O";
}

bool is_mouse_report(bool tui_running, std::string_view bytes) {
  if (tui_running) return false;
  Reader sgr(bytes);
  if (sgr.take("\x1b[<") && take_three_fields(sgr) && (sgr.take('M') || sgr.take('m')) &&
      sgr.at_end()) {
    return true;
  }
  Reader urxvt(bytes);
  if (urxvt.take("\x1b[") && take_three_fields(urxvt) && urxvt.take('M') && urxvt.at_end()) {
    return true;
  }
  Reader x10(bytes);
  return x10.take("\x1b[M") && x10.take_latin1_char() && x10.take_latin1_char() &&
         x10.take_latin1_char() && x10.at_end();
}

}  // namespace terminal_queries::reports
