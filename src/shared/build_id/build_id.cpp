/*
 * Makes a build's identity from its version text and the modification time and size of its
 * executable, and orders two such identities. The stamp goes from stat through format_stamp into
 * text, and newer_than later parses the time back out of that text, so the writer and stamp_time
 * must agree on hex digits before the first "-".
 */
#include "shared/build_id/build_id.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <optional>

namespace build_id {
namespace {

// Reads the whole text as an unsigned number in the base; an optional
// leading "+" is accepted, nothing else but digits, and no overflow.
template <class Number>
std::optional<Number> read_number(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Stopping short of the end is a failure too, so "3beta" gives nothing rather than 3.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The failure stamp "0-0" still reads, as time 0, so it ranks below a stamp with a later time.
std::optional<std::uint32_t> stamp_time(std::string_view stamp) {
  return read_number<std::uint32_t>(stamp.substr(0, stamp.find('-')), 16);
}

}  // namespace

BuildId BuildId::current(std::string_view version) {
  static const std::string stamp = read_image_stamp();
  return BuildId{std::string(version), stamp};
}

Newer BuildId::newer_than(const BuildId& other) const {
  if (version == other.version && stamp == other.stamp) return Newer::undecided;
  auto mine = version_parts(version);
  auto theirs = version_parts(other.version);
  // Vectors compare element by element as numbers: 1.10 beats 1.9. 2.0.0-beta.3 and 2.0.0 both
  // give 2, 0, 0, so their stamps decide.
  if (mine != theirs) return mine > theirs ? Newer::newer : Newer::not_newer;
  auto my_time = stamp_time(stamp);
  auto their_time = stamp_time(other.stamp);
  if (!my_time || !their_time || *my_time == *their_time) return Newer::undecided;
  return *my_time > *their_time ? Newer::newer : Newer::not_newer;
}

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    std::size_t cut = version.find_first_of(".-+");
    auto part = read_number<std::uint64_t>(version.substr(0, cut), 10);
    // An empty part ends the list as a word does: "1..2" gives only 1.
    if (!part) break;
    parts.push_back(*part);
    if (cut == std::string_view::npos) break;
    version.remove_prefix(cut + 1);
  }
  return parts;
}

std::string format_stamp(std::int64_t modified_seconds, std::uint64_t size) {
  auto low32 = [](std::uint64_t n) { return static_cast<unsigned>(n & 0xffffffffu); };
  std::uint64_t seconds = modified_seconds < 0 ? 0 : static_cast<std::uint64_t>(modified_seconds);
  // Eight digits, the dash, eight digits and the closing zero make 18; the cut to 32 bits keeps
  // %08x from printing more.
  char text[18];
  std::snprintf(text, sizeof text, "%08x-%08x", low32(seconds), low32(size));
  return text;
}

std::string stamp_of(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return "0-0";
  return format_stamp(status.st_mtim.tv_sec, static_cast<std::uint64_t>(status.st_size));
}

// /proc/self/exe leads to the file the process was started from, even after
// that name was replaced or removed by an update.
std::string read_image_stamp() {
  return stamp_of("/proc/self/exe");
}

}  // namespace build_id
