// The host's OpHandler: looks the operation up in the table, runs the
// leaving test for the rows that end or hand over the host, reads the
// arguments, runs the operation where its row says (the connection's task,
// the blocking pool, a task of the host's runtime) and writes its answer
// record. Shared by every connection for the life of the control server.
//
// "stop" and "takeover" end or hand over the host. Only the first of them is
// accepted (the leaving flag); it answers at once and leaves its exit as the
// after-answer action, which the server runs on a thread of its own once the
// answer was written. Every later one answers {"action":"leaving","pid"}.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "host/control_handler/host_ops.hpp"
#include "shared/control/server.hpp"

namespace control_handler {

class Handler : public control::OpHandler {
 public:
  explicit Handler(std::shared_ptr<HostOps> host) : host_(std::move(host)) {}

  boost::asio::awaitable<control::OpOutcome> handle(control::Request request,
                                                    std::optional<std::uint32_t> peer_pid,
                                                    control::EventSink events,
                                                    std::uint64_t id) override;

 private:
  std::shared_ptr<HostOps> host_;
  std::atomic<bool> leaving_{false};
};

// Reads `args` as the arguments of operation `op` the way the handler does:
// none when they read (or the operation is unknown), else the refusal.
std::optional<control::OpError> refuse_args(std::string_view op, const nlohmann::json& args);

// An operation's failure: `failed` with the error's own message (its
// outermost one).
control::OpError failed(std::string message);

}  // namespace control_handler
