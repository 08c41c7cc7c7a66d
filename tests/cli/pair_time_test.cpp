// The pairing window's expiry as the host writes it, the countdown line and
// the clock time of a file's waiting line.
#include "cli/pair_time.hpp"

#include <gtest/gtest.h>

#include "cli/time_zone.hpp"

namespace cli::pair {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The sum is a UTC instant, since sys_days counts from the Unix epoch without a zone. Adding
// nanoseconds makes it a nanosecond value, and the cast cuts that to the clock's own tick, so on a
// coarser clock the expected times lose their last digits here.
SystemTime at(int y, unsigned mo, unsigned d, hours h, minutes mi, seconds s,
              nanoseconds fraction = 0ns) {
  return time_point_cast<system_clock::duration>(sys_days(year(y) / month(mo) / day(d)) + h + mi +
                                                 s + fraction);
}

// Offsets are subtracted to reach UTC: 16:35:09+02:30 is 14:05:09Z, and 23:30-01:00 on 31 December
// is 00:30 on 1 January. Second 60 rolls into the next minute, and digits past the ninth are cut,
// not rounded.
TEST(ReadRfc3339, ReadsEveryFormTheHostMayWrite) {
  const struct {
    std::string text;
    SystemTime time;
  } cases[] = {
      {"2026-12-12T14:05:09Z", at(2026, 12, 12, 14h, 5min, 9s)},
      {"2026-12-12T14:05:09+00:00", at(2026, 12, 12, 14h, 5min, 9s)},
      {"2026-12-12t14:05:09z", at(2026, 12, 12, 14h, 5min, 9s)},
      {"2026-12-12 14:05:09Z", at(2026, 12, 12, 14h, 5min, 9s)},
      {"2026-12-12T14:05:09.5Z", at(2026, 12, 12, 14h, 5min, 9s, 500ms)},
      {"2026-12-12T14:05:09.123456789Z", at(2026, 12, 12, 14h, 5min, 9s, 123456789ns)},
      {"2026-12-12T14:05:09.1234567891234Z", at(2026, 12, 12, 14h, 5min, 9s, 123456789ns)},
      {"2026-12-12T16:35:09+02:30", at(2026, 12, 12, 14h, 5min, 9s)},
      {"2026-12-12T09:05:09-05:00", at(2026, 12, 12, 14h, 5min, 9s)},
      {"2026-12-31T23:30:00-01:00", at(2027, 1, 1, 0h, 30min, 0s)},
      {"2028-02-29T00:00:00Z", at(2028, 2, 29, 0h, 0min, 0s)},
      {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0h, 0min, 0s)},
  };
  for (const auto& c : cases) {
    auto read = read_rfc3339(c.text);
    // ASSERT leaves the test here on an empty result, which the next line would otherwise
    // dereference.
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, c.time) << c.text;
  }
}

TEST(ReadRfc3339, RefusesWhatIsNotOne) {
  const std::string_view cases[] = {
      "",
      "soon",
      "2026-12-12",
      "2026-12-12T14:05:09",        // no offset
      "2026-12-12T14:05Z",          // no seconds
      "2026-12-12T14:05:09.Z",      // a point without digits
      "2026-12-12T14:05:09+0200",   // offset without its colon
      "2026-12-12T14:05:09+24:00",  // offset hour
      "2026-12-12T14:05:09Z ",      // trailing text
      " 2026-12-12T14:05:09Z",      // leading text
      "2026-13-12T14:05:09Z",       // month
      "2027-02-29T14:05:09Z",       // not a leap year
      "2026-12-12T24:00:00Z",       // hour
      "2026-12-12T14:60:00Z",       // minute
      "2026-12-12T14:05:61Z",       // second
      "2026-12-12X14:05:09Z",       // separator
      "26-12-12T14:05:09Z",         // short year
      "2026-12-12T14:05:09\xc2\xa0Z",
      "2999-01-01T00:00:00Z",  // past what the clock holds
      "0001-01-01T00:00:00Z",  // before it
  };
  for (std::string_view text : cases) EXPECT_FALSE(read_rfc3339(text)) << text;
}

// Part seconds are dropped before the split, so 60999ms is 60s and shows 1:00. Minutes never carry
// into hours: 6005s is 100 times 60 plus 5, shown as 100:05.
TEST(CountdownLine, WholeSecondsTowardZeroNeverBelowZero) {
  const struct {
    system_clock::duration left;
    std::string_view shown;
  } cases[] = {
      {299s, "4:59"},    {7s, "0:07"},   {720s, "12:00"},        {754s, "12:34"},
      {0s, "0:00"},      {-30s, "0:00"}, {-1ms, "0:00"},         {999ms, "0:00"},
      {60999ms, "1:00"}, {59s, "0:59"},  {6000s + 5s, "100:05"},
  };
  for (const auto& c : cases) {
    // The leading \r redraws over the line before. From 10:00 to 9:59 the text is one character
    // shorter, and the trailing space covers the old line's last letter.
    EXPECT_EQ(countdown_line(c.left),
              "\rWaiting for a device to pair... " + std::string(c.shown) + " left ")
        << c.shown;
  }
}

// POSIX zone strings count hours west of UTC: EST5 is five hours behind, IST-5:30 five and a half
// ahead. The 999ms must not round 14:05:09 up.
TEST(LocalClock, TimeOfDayInTheLocalZone) {
  const SystemTime expiry = at(2026, 12, 12, 14h, 5min, 9s, 999ms);
  {
    cli_test::TimeZone utc("UTC0");
    EXPECT_EQ(local_clock(expiry), "14:05:09");
  }
  {
    cli_test::TimeZone new_york("EST5");
    EXPECT_EQ(local_clock(expiry), "09:05:09");
  }
  // 20:00 plus 5:30 is 25:30, so the clock wraps to 01:30 of the next day, and the text carries no
  // date.
  cli_test::TimeZone india("IST-5:30");
  EXPECT_EQ(local_clock(at(2026, 12, 12, 20h, 0min, 0s)), "01:30:00");
}

}  // namespace
}  // namespace cli::pair
