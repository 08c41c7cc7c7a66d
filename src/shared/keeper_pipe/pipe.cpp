/*
 * Opens the keeper's endpoint and builds the message that introduces this process. A stream is
 * handed out only after the server check has passed. The hello is built separately from the
 * process's own state and command line, and sending it is left to the caller.
 */
#include "shared/keeper_pipe/pipe.hpp"

#include <unistd.h>

#include <algorithm>

#include "shared/control/unix.hpp"
#include "shared/debug/log.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/host_files/text.hpp"

namespace keeper_pipe {
namespace {

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  return std::find(args.begin(), args.end(), wanted) != args.end();
}

}  // namespace

std::vector<std::string> process_args() {
  auto read = host_files::read_whole_file("/proc/self/cmdline");
  const std::string all = read ? std::move(*read) : std::string();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    // Each argument ends in a NUL. Clamping to the size covers a last one without it, and empty
    // arguments are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b". An unreadable file gives
    // an empty list.
    const std::size_t end = std::min(all.find('\0', start), all.size());
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::vector<std::string> relaunch_base_args() {
  // The process's role as the log knows it, set once at the start of its
  // run; an unset role is not headless.
  if (debug::run_mode() == debug::RunMode::headless) return {"--headless"};
  return {};
}

std::variant<platform::posix::UniqueFd, ConnectError> connect() {
  auto opened = control::unix::open(endpoint, std::chrono::steady_clock::now() + connect_deadline);
  if (!opened) {
    // Only this kind becomes not_running; every other failure to open keeps its own text.
    if (opened.error().kind() == control::client::ClientError::Kind::no_host)
      return ConnectError::not_running();
    return ConnectError::other(opened.error().text());
  }
  auto stream = std::move(opened).value();
  auto server = control::unix::verify_server(stream.get());
  if (!server) return ConnectError::other(server.error().text());
  return stream;
}

keeper_protocol::control::Hello app_hello(keeper_protocol::Role role) {
  keeper_protocol::control::Hello hello;
  hello.role = role;
  hello.pid = static_cast<std::uint32_t>(::getpid());
  if (auto exe = host_files::current_exe()) hello.exe = host_files::path_text(*exe);
  hello.relaunch = relaunch_base_args();
  const auto args = process_args();
  // Drops the program name, which is not an option. The empty check is needed because begin() + 1
  // is invalid on an empty list.
  const auto rest = args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end());
  // Only these three options are carried over, in this fixed order and once each, after a possible
  // --headless; other arguments are left out.
  if (has_arg(rest, "--service")) hello.relaunch.emplace_back("--service");
  if (has_arg(rest, "--clean-environment")) hello.relaunch.emplace_back("--clean-environment");
  if (has_arg(rest, "--keep-environment")) hello.relaunch.emplace_back("--keep-environment");
  return hello;
}

}  // namespace keeper_pipe
