/*
 * Turns a timespec into text by formatting the whole seconds and then adding the shortest fraction
 * that loses nothing.
 */
#include "host/files/file_time.hpp"

#include <cstdio>

namespace files::detail {

std::optional<std::string> rfc3339_utc(const timespec& time) {
  if (time.tv_nsec < 0 || time.tv_nsec >= 1'000'000'000) return std::nullopt;
  std::tm utc{};
  const std::time_t seconds = time.tv_sec;
  if (::gmtime_r(&seconds, &utc) == nullptr) return std::nullopt;
  const long long year = static_cast<long long>(utc.tm_year) + 1900;
  if (year < 0 || year > 9999) return std::nullopt;
  char text[48];
  int n = std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", year, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out(text, static_cast<std::size_t>(n));
  if (time.tv_nsec != 0) {
    long fraction = time.tv_nsec;
    int digits = 9;
    // Drops groups of three zeros: 120000000 becomes 120 with 3 digits, written ".120", while 1500
    // keeps all 9 as ".000001500". The zero padding holds the leading zeros.
    while (digits > 3 && fraction % 1000 == 0) {
      fraction /= 1000;
      digits -= 3;
    }
    n = std::snprintf(text, sizeof text, ".%0*ld", digits, fraction);
    out.append(text, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

}  // namespace files::detail
