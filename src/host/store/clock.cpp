/*
 * Makes random ids and turns clock readings into text or milliseconds. The only state kept between
 * calls is each thread's id generator.
 */
#include "host/store/clock.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <ctime>

namespace store {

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
  // duration_cast rounds towards zero, so a time before 1970 can leave a negative remainder: -0.25
  // s gives 0 s and -250000000 ns, which becomes -1 s and 750000000 ns.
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
    // Drops trailing zeros three at a time: 5000000 ns goes from 9 digits to 5 with 3 digits, and
    // the zero padding below prints ".005".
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

std::string now_rfc3339() {
  return rfc3339(std::chrono::system_clock::now());
}

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace store
