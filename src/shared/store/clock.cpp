#include "shared/store/clock.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <ctime>
#include <optional>
#include <string_view>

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
  // In whole seconds first: the clock counts nanoseconds and holds only the
  // years 1678 to 2261, so a date past them is no time it can show.
  const sys_seconds whole =
      sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - offset;
  constexpr auto earliest = floor<seconds>(system_clock::time_point::min()) + seconds(1);
  constexpr auto latest = floor<seconds>(system_clock::time_point::max()) - seconds(1);
  if (whole.time_since_epoch() < earliest.time_since_epoch() ||
      whole.time_since_epoch() > latest.time_since_epoch()) {
    return std::nullopt;
  }
  return time_point_cast<system_clock::duration>(whole) +
         duration_cast<system_clock::duration>(fraction);
}

std::string new_uuid_v4() {
  // One generator per thread: it seeds itself from the system's random
  // source and is not safe to share.
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out(text, n);
  if (nanos != 0) {
    int digits = 9;
    long value = static_cast<long>(nanos);
    while (digits > 3 && value % 1000 == 0) {
      value /= 1000;
      digits -= 3;
    }
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%0*ld", digits, value);
    out += fraction;
  }
  out += "+00:00";
  return out;
}

}  // namespace store
