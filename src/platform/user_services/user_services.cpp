// The real user manager behind `Manager`, and the reading of its `show` answer.
#include "platform/user_services/user_services.hpp"

namespace platform::user_services {
namespace {

class SystemManager final : public Manager {
 public:
  base::Result<Finished> systemctl(const std::vector<std::string>& args) override {
    std::vector<std::string> argv{"systemctl", "--user"};
    // The caller's words follow `--user` as separate arguments; no shell splits or expands them.
    argv.insert(argv.end(), args.begin(), args.end());
    return run_bounded(argv, Bounds{systemctl_timeout, 64 * 1024});
  }
};

// The result is a view into the argument's storage, so that text must outlive it. Newlines are
// removed only at the end, spaces at both ends.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

Manager& system_manager() {
  // Initialised once even when threads race to the first call; the object holds no data, so
  // concurrent calls share nothing through it.
  static SystemManager manager;
  return manager;
}

std::vector<std::string> unit_status_args(std::string_view unit) {
  // The "--" ends the options, so a unit name that begins with a dash is still read as a name.
  return {"show", "--property=LoadState,ActiveState,UnitFileState", "--", std::string(unit)};
}

UnitStatus parse_unit_status(std::string_view show_output) {
  UnitStatus status;
  while (!show_output.empty()) {
    const auto end = show_output.find('\n');
    const std::string_view line = show_output.substr(0, end);
    // A last line without a newline gives npos, and the whole remainder is consumed, which ends
    // the loop.
    show_output.remove_prefix(end == std::string_view::npos ? show_output.size() : end + 1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    // Only the first "=" splits, so "ActiveState=a=b" yields "a=b". A repeated key keeps its last
    // value.
    const std::string value(line.substr(equals + 1));
    if (key == "LoadState") status.load_state = value;
    if (key == "ActiveState") status.active_state = value;
    if (key == "UnitFileState") status.unit_file_state = value;
  }
  return status;
}

base::Result<UnitStatus> unit_status(Manager& manager, std::string_view unit) {
  auto answer = manager.systemctl(unit_status_args(unit));
  if (!answer) return std::move(answer).take_error();
  if (!answer->success()) {
    // `show` fails only when the manager cannot be reached ("Failed to
    // connect to bus: ..."); an unknown unit is an answer (LoadState=not-found).
    std::string said(trimmed(answer->err));
    // With nothing on standard error the ending itself becomes the message, such as "systemctl
    // --user show ended with exit status 1".
    if (said.empty()) said = "systemctl --user show ended with " + answer->describe();
    return base::fail(said);
  }
  return parse_unit_status(answer->out);
}

}  // namespace platform::user_services
