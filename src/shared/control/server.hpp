// The control server: answers control requests on the host's control socket.
// It owns the wire side only (admitting peers, cutting lines, handing each
// request to the OpHandler, forwarding the handler's events, writing the
// answer, and running the after-answer action some operations leave behind);
// what each operation does is the handler's.
//
// Everything runs on one thread (the host's "control" thread) with an event
// loop of its own. One connection carries any number of requests, answered
// one after the other; a request's events always reach the client before its
// answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "shared/control/event_sink.hpp"
#include "shared/control/protocol.hpp"
#include "shared/ipc/unix.hpp"

namespace control {

struct OpOutcome {
  base::Result<nlohmann::json, OpError> result = nlohmann::json();
  AfterAnswer after_answer;  // empty for most operations
};

class OpHandler {
 public:
  virtual ~OpHandler() = default;

  // Runs one request. It runs on the control thread's event loop and must
  // not block it: blocking work goes to the runtime's blocking pool. The
  // peer's process id is the one the socket reported. An exception that
  // escapes answers `failed` with its text.
  virtual boost::asio::awaitable<OpOutcome> handle(Request request,
                                                   std::optional<std::uint32_t> peer_pid,
                                                   EventSink events, std::uint64_t id) = 0;
};

// Serves the bound control socket on the calling thread, logging "serving
// pid={} on {}" first. Admits only same-user peers (control::unix::accept);
// an accept error is logged "a client could not connect: {}" and retried
// after 250 ms. Returns only once Bound::stop was called: it then stops
// accepting, closes every connection and waits for running operations.
void serve(ipc::unix::Bound bound, std::shared_ptr<OpHandler> handler);

}  // namespace control
