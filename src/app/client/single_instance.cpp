/*
 * Settles which process stays as the running application and passes later launches to it as one
 * line of JSON. claim comes first and either binds the endpoint or sends the launch to its holder;
 * serve then answers on a thread of its own and does nothing unless claim gave primary. The holder
 * replies with a line once it has decoded the launch, and only that reply makes the sender report
 * handed_off. release undoes claim and serve together.
 */
#include "app/client/single_instance.hpp"

#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/posix/write_all.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace client {
namespace {

// A launch message is one line; arguments are short, so a megabyte is plenty.
constexpr std::size_t max_line = 1 << 20;

// Reads one byte at a time so nothing past the newline is taken. The limit covers the whole line,
// and a line cut off before its newline gives none.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char c;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
    if (line.size() > max_line) return std::nullopt;
  }
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
  nlohmann::json line{
      {"args", launch.args}, {"cwd", launch.cwd}, {"activationToken", launch.activation_token}};
  // Bytes that are not valid UTF-8 are replaced instead of making dump throw. JSON escapes line
  // breaks inside strings, so the only raw newline is the one ending the message.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// args is required, and one entry that is not a string rejects the message; cwd and the token stay
// empty when missing or of another type. Text that does not parse yields a discarded value, which
// is no object.
std::optional<SecondLaunch> decode_launch(std::string_view line) {
  auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  SecondLaunch launch;
  auto args = json.find("args");
  if (args == json.end() || !args->is_array()) return std::nullopt;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  if (auto cwd = json.find("cwd"); cwd != json.end() && cwd->is_string()) launch.cwd = *cwd;
  if (auto token = json.find("activationToken"); token != json.end() && token->is_string()) {
    launch.activation_token = *token;
  }
  return launch;
}

SingleInstance::Outcome SingleInstance::claim(const SecondLaunch& launch, bool wait_for_lock,
                                              std::chrono::milliseconds limit,
                                              std::string endpoint) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto outcome = ipc::unix::bind_locked(endpoint);
    if (auto* bound = std::get_if<ipc::unix::Bound>(&outcome)) {
      bound_.emplace(std::move(*bound));
      return Outcome::primary;
    }
    if (auto* error = std::get_if<base::Error>(&outcome)) {
      // Without the endpoint the application still runs; it only cannot
      // take later launches.
      debug::log("client", "single instance: " + error->message);
      return Outcome::failed;
    }
    // Past the limit a relaunch stops waiting and hands off like any other launch.
    if (wait_for_lock && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto connected =
        ipc::unix::connect(endpoint, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    auto* stream = std::get_if<ipc::unix::UniqueFd>(&connected);
    if (stream == nullptr) {
      // The holder went away meanwhile: try to become the primary.
      if (std::chrono::steady_clock::now() < deadline) continue;
      return Outcome::failed;
    }
    if (!platform::posix::write_all(stream->get(), encode_launch(launch))) return Outcome::failed;
    // A finished write does not show that the launch was read, so the reply is awaited; its
    // wording is not examined.
    auto ack = read_line(stream->get(), std::chrono::seconds(5));
    return ack ? Outcome::handed_off : Outcome::failed;
  }
}

void SingleInstance::serve(Handler handler) {
  if (!bound_) return;
  thread_ = std::thread(debug::with_thread_tag("single-instance", [this, handler] {
    for (;;) {
      auto accepted = ipc::unix::Listener::accept(*bound_);
      // Ends the thread, which the join in release depends on.
      if (!accepted || !*accepted) return;
      const auto& peer = (*accepted)->credentials;
      if (!peer || peer->uid != ::getuid()) continue;
      int fd = (*accepted)->stream.get();
      auto line = read_line(fd, std::chrono::seconds(5));
      if (!line) continue;
      auto launch = decode_launch(*line);
      if (!launch) continue;
      (void)platform::posix::write_all(fd, "ok\n");
      // Runs on this thread after the reply, so the other process need not wait for it. The
      // handler must not call release, which would join its own thread.
      handler(std::move(*launch));
    }
  }));
}

// The thread uses bound_, so it is stopped and joined before the reset. A second call finds
// nothing left to do, which lets the destructor follow an explicit release.
void SingleInstance::release() {
  if (bound_) bound_->stop();
  if (thread_.joinable()) thread_.join();
  bound_.reset();
}

SingleInstance::~SingleInstance() {
  release();
}

}  // namespace client
