// Any bytes as an update archive's entry name and link target: a name is
// either refused or becomes a relative path of plain parts that reads back
// as itself; a link that is taken, followed part by part from its folder,
// never leaves the top folder that holds it. The input is the entry name,
// then optionally a NUL and the link target.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/updater/archive_path.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view name = input.substr(0, split);
  auto path = updater::archive_path::entry(name);
  if (!path) return 0;
  const std::string& taken = *path;
  require(!taken.empty() && taken.front() != '/' && taken.back() != '/');
  require(taken.find("//") == std::string::npos && taken.find('\\') == std::string::npos);
  std::size_t depth = 0;
  for (std::size_t start = 0; start <= taken.size();) {
    std::size_t end = taken.find('/', start);
    if (end == std::string::npos) end = taken.size();
    std::string_view part(taken.data() + start, end - start);
    require(part != "." && part != ".." && !part.empty());
    ++depth;
    start = end + 1;
  }
  auto again = updater::archive_path::entry(taken);
  require(again && *again == taken);

  if (split == std::string_view::npos) return 0;
  std::string_view target = input.substr(split + 1);
  if (!updater::archive_path::link_target(taken, target)) return 0;
  // Follow the target from the link's folder (depth - 1 below the root):
  // it must stay at depth 1 or deeper, inside the top folder.
  long level = static_cast<long>(depth) - 1;
  require(!target.empty() && target.front() != '/');
  for (std::size_t start = 0; start <= target.size();) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    if (part == "..")
      --level;
    else if (!part.empty() && part != ".")
      ++level;
    require(level >= 1);
    start = end + 1;
  }
  return 0;
}
