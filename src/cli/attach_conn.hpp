// The command line's connection to the host's terminal socket: a small
// blocking client without an async runtime. A reader thread turns every
// line from the host into an event on the session's queue; requests carry a
// `requestId` ("cli-" and a counter from 0) and are matched to their
// answers. Copies share the connection; one writer at a time.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/attach_events.hpp"
#include "shared/base/result.hpp"

namespace cli::attach::conn {

class Conn {
 public:
  // Connects and starts the reader thread, which feeds `events`. None when
  // no host serves the socket (no socket file, or it refuses); otherwise
  // the I/O error.
  static base::Result<std::optional<Conn>> connect(EventSender events);

  // Writes the value as compact JSON and a line feed, whole.
  base::Result<void> send(const nlohmann::json& value) const;

  // Sends `object` with the next request id and waits up to `limit` for
  // its answer: the answer, or `no_answer`, "the host closed the
  // connection", or the host's error message ("failed" when it has none).
  // Every other event taken meanwhile is appended to `kept`, in order, for
  // the caller to handle next; `before_answer`, when given, is set to how
  // many of them came before the answer.
  base::Result<nlohmann::json> request(nlohmann::json object, EventQueue& queue,
                                       std::chrono::milliseconds limit, std::deque<Event>& kept,
                                       std::size_t* before_answer = nullptr) const;

  // Different for every connection of the process; events carry it.
  std::uint64_t serial() const;

  // Whether a request met the host's refusal of a connection past its
  // limit: the host then handled nothing this connection sent.
  bool refused() const;

  struct Shared;
  explicit Conn(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
};

// The usual answer time of a request.
inline constexpr std::chrono::seconds request_limit{10};

// A request's error when no answer came within its limit.
inline constexpr std::string_view no_answer = "the host did not answer in time";

}  // namespace cli::attach::conn
