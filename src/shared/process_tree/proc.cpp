// The /proc readers behind the process-tree probes.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shared/process_tree/process_tree.hpp"

namespace process_tree::unix {

namespace {

// Reads to the end of the stream instead of asking for a size, because /proc files report a size
// of zero. None means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string proc_path(Pid pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Seconds since the epoch at which the machine booted; process start times
// in /proc count clock ticks from it.
std::optional<long long> boot_time() {
  // Read once, on the first call, and kept for the life of the process. A failure is kept as well,
  // so it is not tried again.
  static const std::optional<long long> cached = []() -> std::optional<long long> {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
      if (key == "btime") {
        long long value = 0;
        if (in >> value) return value;
        return std::nullopt;
      }
      // Drops the rest of the line so that the next key read is the first word of a line.
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
  }();
  return cached;
}

bool valid_pid(Pid pid) {
  return pid > 0 && pid <= static_cast<Pid>(INT_MAX);
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<Pid> parse_pids(const std::string& text) {
  std::vector<Pid> pids;
  std::istringstream in(text);
  long long value = 0;
  // Stops at the first text that is not a number; an empty list of children gives an empty vector.
  while (in >> value) {
    if (value > 0 && value <= INT_MAX) pids.push_back(static_cast<Pid>(value));
  }
  return pids;
}

// Without /proc/<pid>/task/<tid>/children (a kernel built without it), the
// children are found by their parent ids.
std::vector<Pid> children_by_scan(Pid pid) {
  std::vector<Pid> found;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long value = std::strtol(entry->d_name, &end, 10);
    // Leaves out names that are not wholly a number, such as "self" or "meminfo".
    if (*end != '\0' || value <= 0) continue;
    // A process that ended since the folder was read gives no info and is passed over.
    auto info = bsd_info(static_cast<Pid>(value));
    if (info && info->ppid == pid) found.push_back(static_cast<Pid>(value));
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::optional<ProcStat> bsd_info(Pid pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto stat = read_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
  // the fields start after the last ')'.
  std::size_t open = stat->find('(');
  // With "42 (a) b) S 7" the name is "a) b", and the fields after it start at S.
  std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat info;
  info.comm = stat->substr(open + 1, close - open - 1);
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  unsigned long long start_ticks = 0;
  // Counting starts at 3 because the pid and the name are fields 1 and 2. Field 4 is the parent
  // and field 22 the start time in clock ticks.
  for (int index = 3; fields >> field; ++index) {
    if (index == 4) info.ppid = static_cast<Pid>(std::stoul(field));
    if (index == 22) {
      start_ticks = std::stoull(field);
      break;
    }
  }
  auto boot = boot_time();
  long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  // Without a boot time or tick rate, start keeps its default value.
  if (boot && ticks_per_second > 0) {
    // Multiplying before dividing keeps the fraction of a second: 150 ticks at 100 per second give
    // 1,500,000 microseconds, where dividing first would leave one second.
    auto since_boot = std::chrono::microseconds(start_ticks * 1'000'000 / ticks_per_second);
    info.start = std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) + since_boot;
  }
  // The kernel keeps 15 bytes of the name; the full one is argv[0]'s last
  // piece when that begins with them.
  if (info.comm.size() == 15) {
    if (auto args = imp::arguments(pid); args && !args->empty()) {
      std::string full = base_name(args->front());
      if (full.size() > 15 && full.compare(0, 15, info.comm) == 0) info.name = full;
    }
  }
  return info;
}

std::chrono::system_clock::time_point start_time(const ProcStat& info) {
  return info.start;
}

std::string program_name(const ProcStat& info) {
  // The longer name is set only when bsd_info could confirm it, so the kernel's short one is the
  // fallback.
  return info.name.empty() ? info.comm : info.name;
}

namespace imp {

std::vector<Pid> children(Pid pid) {
  if (!valid_pid(pid)) return {};
  std::string task_dir = proc_path(pid, "task");
  DIR* dir = ::opendir(task_dir.c_str());
  if (dir == nullptr) return {};
  std::vector<Pid> found;
  bool readable = false;
  // Each thread lists only the children it started itself, so the lists of all threads are joined.
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    auto text = read_file(task_dir + "/" + entry->d_name + "/children");
    if (!text) continue;
    // Tells a process without children from a kernel without these files: one readable list, even
    // an empty one, is enough to avoid the slow scan of /proc.
    readable = true;
    for (Pid child : parse_pids(*text)) found.push_back(child);
  }
  ::closedir(dir);
  return readable ? found : children_by_scan(pid);
}

std::optional<std::vector<std::string>> arguments(Pid pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto text = read_file(proc_path(pid, "cmdline"));
  // Kernel threads and ended processes have no argument list.
  if (!text || text->empty()) return std::nullopt;
  // Each argument ends in a NUL, so the last one is removed to avoid an extra empty argument:
  // "ls\0-l\0" gives two. Empty arguments in the middle are kept.
  if (text->back() == '\0') text->pop_back();
  std::vector<std::string> args;
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = text->find('\0', start);
    // For the last piece nul is npos, and the huge length makes substr take all that remains.
    args.push_back(text->substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return args;
}

std::optional<std::string> auxiliary_vector(Pid pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto text = read_file(proc_path(pid, "auxv"));
  // An empty read is reported as none, as it is for the argument list.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<ShortIdentity> short_identity(Pid pid) {
  auto info = bsd_info(pid);
  if (!info) return std::nullopt;
  return ShortIdentity{info->ppid, program_name(*info)};
}

}  // namespace imp
}  // namespace process_tree::unix
