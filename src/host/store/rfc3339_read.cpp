// Reading RFC 3339 times back: the notice and pairing times the host writes.
#include <cstdint>

#include "host/store/clock.hpp"

namespace store {
namespace {

// Reads the fixed-width fields of the text from left to right; any mismatch
// leaves it failed for good.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && text_.empty(); }

  // Exactly `width` decimal digits.
  int digits(int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (!ok_ || text_.empty() || !is_digit(text_.front())) {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
    }
    return value;
  }
  // One of the characters; which one was taken, or '\0'.
  char one_of(std::string_view choices) {
    if (ok_ && !text_.empty() && choices.find(text_.front()) != std::string_view::npos) {
      char taken = text_.front();
      text_.remove_prefix(1);
      return taken;
    }
    ok_ = false;
    return '\0';
  }
  bool next_is(char c) const { return ok_ && !text_.empty() && text_.front() == c; }
  bool next_is_digit() const { return ok_ && !text_.empty() && is_digit(text_.front()); }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  bool ok_ = true;
};

}  // namespace

std::optional<std::chrono::system_clock::time_point> read_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor in(text);
  const int year = in.digits(4);
  in.one_of("-");
  const int month = in.digits(2);
  in.one_of("-");
  const int day = in.digits(2);
  in.one_of("Tt ");
  const int hour = in.digits(2);
  in.one_of(":");
  const int minute = in.digits(2);
  in.one_of(":");
  const int second = in.digits(2);
  nanoseconds fraction{0};
  if (in.next_is('.')) {
    in.one_of(".");
    if (!in.next_is_digit()) return std::nullopt;
    // Digits past the ninth are read and dropped.
    std::int64_t scale = 100'000'000;
    while (in.next_is_digit()) {
      fraction += nanoseconds(in.digits(1) * scale);
      scale /= 10;
    }
  }
  minutes offset{0};
  const char zone = in.one_of("Zz+-");
  if (zone == '+' || zone == '-') {
    const int offset_hours = in.digits(2);
    in.one_of(":");
    const int offset_minutes = in.digits(2);
    if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
    offset = hours(offset_hours) + minutes(offset_minutes);
    if (zone == '-') offset = -offset;
  }
  if (!in.at_end()) return std::nullopt;
  // A second of 60 is a leap second; the clock has none, so it reads as the
  // first second of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + fraction;
  return time_point_cast<system_clock::duration>(local - offset);
}

}  // namespace store
