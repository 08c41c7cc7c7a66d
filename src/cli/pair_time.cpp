#include "cli/pair_time.hpp"

#include <algorithm>
#include <ctime>

namespace cli::pair {
std::string countdown_line(std::chrono::system_clock::duration left) {
  using namespace std::chrono;
  // duration_cast truncates, which is rounding toward zero.
  const auto whole = std::max<std::int64_t>(0, duration_cast<seconds>(left).count());
  const std::int64_t rest = whole % 60;
  return "\rWaiting for a device to pair... " + std::to_string(whole / 60) + ":" +
         (rest < 10 ? "0" : "") + std::to_string(rest) + " left ";
}

std::string local_clock(SystemTime time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm local{};
  // Fails only for a year the calendar cannot hold, which an expiry the
  // reader accepted never has.
  if (::localtime_r(&seconds, &local) == nullptr) return "--:--:--";
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace cli::pair
