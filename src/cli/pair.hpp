// `pair`: pairs a phone with the host from any terminal. The host's "pair"
// call sends the pairing link as an event at once and answers only when a
// device paired or the pairing window closed, minutes later; so one thread
// makes the call while the command's thread draws the link as a QR code,
// prints it for manual entry and counts down, then names the device.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "cli/command.hpp"
#include "cli/host_call.hpp"
#include "cli/pair_time.hpp"

namespace cli::pair {

// What the call thread sends the command, in order: each event of the call,
// then the answer, once and last.
struct Message {
  struct Event {
    std::string name;
    nlohmann::json data;
  };
  struct Answer {
    Client::Result result;
  };
  std::variant<Event, Answer> what;
};

// How long the command waits for what; defaults are the real ones.
struct Timing {
  // A quiet spell this long redraws the countdown.
  std::chrono::milliseconds tick{1000};
  // The host holds the call open a little past the 5-minute window.
  std::chrono::milliseconds answer_timeout = op_answer_timeout("pair");
  // The clock the countdown reads.
  std::function<SystemTime()> now = [] { return std::chrono::system_clock::now(); };
};

// The command on a connected client. The client belongs to the call thread
// until the command returns.
int run(HostRoad& road, Client& client, bool json, const command::Pair& pair,
        const Timing& timing = {});

// The streaming "pair" call, handing each event line to the callback.
using Call = std::function<Client::Result(const Client::EventCallback& on_event)>;

// The command around a given call, run on the call thread; `run` gives it
// the call on the client. A call that ends without an answer (an exception)
// is a failure of its own.
int watch(HostRoad& road, bool json, const Call& call, const Timing& timing = {});

}  // namespace cli::pair
