// Where a control operation sends the events of one request, and what it
// leaves to run after its answer: all an operation's body needs of the
// server, without the request and answer records (server.hpp) and the JSON
// library behind them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace control {

struct EventQueue;

// Where an operation sends the events of one request. Copies share the
// queue; any thread may emit.
class EventSink {
 public:
  EventSink(std::uint64_t id, std::shared_ptr<EventQueue> queue);

  // A sink of a request that no connection carries (an operation run
  // directly): its events go nowhere, and its caller never hangs up.
  static EventSink unconnected(std::uint64_t id);

  // Queues one event line with this request's id; false once the request
  // was answered or its connection has gone.
  bool emit(std::string_view event, const nlohmann::json& data) const;
  std::uint64_t id() const { return id_; }

  // Runs `gone` once the client hangs up before the answer (at once when it
  // already has), so that an operation that waits for something on the
  // caller's behalf can stop and put back what it opened. Called on the
  // control thread; it must not block.
  void on_gone(std::function<void()> gone) const;

 private:
  std::uint64_t id_;
  std::shared_ptr<EventQueue> queue_;
};

// Run once the answer was written and the client hung up (or 1 s passed),
// on a thread of its own: stopping or handing over the host.
using AfterAnswer = std::function<void()>;

}  // namespace control
