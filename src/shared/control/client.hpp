// The caller's end of the control socket, for synchronous callers (the
// command line's main thread, the pair command's worker, a starting host's
// ownership claim): every call blocks the calling thread until its answer or
// its time limit. One call at a time; a client whose call ran out of time
// refuses every later call. Dropping the client closes the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"
#include "shared/control/client_error.hpp"
#include "shared/control/line_reader.hpp"

namespace control::client {

class Client {
 public:
  using Result = base::Result<nlohmann::json, ClientError>;
  // Gets each event of a streaming call, in order, before the answer.
  using EventCallback = std::function<void(std::string_view event, const nlohmann::json& data)>;

  // Connects within the time limit (retrying while a server is starting)
  // and checks that the server runs as this user.
  static base::Result<Client, ClientError> connect(std::string_view endpoint,
                                                   std::chrono::milliseconds limit);

  // The server's process id, as checked when connecting.
  std::uint32_t server_pid() const { return server_pid_; }

  // Sends one request (ids 1, 2, 3... per client) and waits for its answer
  // within the limit: the operation's result, or the error.
  Result call(std::string_view op, const nlohmann::json& args, std::chrono::milliseconds limit);
  Result call_streaming(std::string_view op, const nlohmann::json& args,
                        std::chrono::milliseconds limit, const EventCallback& on_event);

 private:
  Client(platform::posix::UniqueFd stream, std::uint32_t server_pid)
      : stream_(std::move(stream)), server_pid_(server_pid) {}

  enum class Read { line, end, failed, timed_out };
  Read read_line(std::chrono::steady_clock::time_point deadline, std::string& line,
                 std::string& error);

  platform::posix::UniqueFd stream_;
  std::uint32_t server_pid_;
  std::uint64_t next_id_ = 1;
  bool poisoned_ = false;
  LineReader reader_;
  std::string inbox_;
};

// Client::connect to the control socket "quorvane-ctl".
base::Result<Client, ClientError> connect_control(std::chrono::milliseconds limit);

}  // namespace control::client
