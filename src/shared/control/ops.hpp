// The control operations: one table row per operation (its name, argument
// record and answer record) and the OpHandler that runs them. What an
// operation needs of the host it asks through `HostOps`, which the host's
// `CoreOps` answers from `Core`; the table itself knows nothing of `Core`.
//
// "stop" and "takeover" end or hand over the host. Only the first of them is
// accepted (the leaving flag); it answers at once and leaves its exit as the
// after-answer action, which the server runs on a thread of its own once the
// answer was written. Every later one answers {"action":"leaving","pid"}.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "shared/codec/record.hpp"
#include "shared/control/server.hpp"

namespace control::ops {

// --- argument records ------------------------------------------------------

// Operations that take no arguments ignore whatever `args` holds.
struct NoArgs {
  static std::variant<NoArgs, OpError> read(const nlohmann::json&) { return NoArgs{}; }
};

// "takeover": the requesting host's login session. Anything but a
// non-negative integer of 32 bits (absent, null, text) reads as none.
struct TakeoverArgs {
  std::optional<std::uint32_t> session_id;
  static std::variant<TakeoverArgs, OpError> read(const nlohmann::json& args);
};

// --- answer records (keys come out in ascending byte order) -----------------

// "hello": who this host is.
struct Identity {
  std::uint64_t build = 0;         // this build's number
  std::optional<std::string> exe;  // the running executable; null when unknown
  std::string mode;                // "headless" for a headless host, else "ui"
  std::uint32_t pid = 0;
  std::uint32_t protocol = 1;
  std::optional<std::uint32_t> session_id;  // no login session number here: null
  std::optional<std::uint32_t> sid;         // null
  std::string version;
};

struct StopAnswer {
  std::uint32_t pid = 0;
};

struct TakeoverAnswer {
  std::string action;  // "end" or "handOff"
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> session_id;  // this host's session: null
};

// What a "stop" or "takeover" after the first one answers.
struct LeavingAnswer {
  std::string action = "leaving";
  std::uint32_t pid = 0;
};

// --- what the operations need of the host ------------------------------------

class HostOps {
 public:
  virtual ~HostOps() = default;

  // The facts "hello" answers; `identity_of_this_process` fills all but the
  // build number.
  virtual Identity identity() = 0;

  // After-answer actions, each on a thread of its own, at most one of them
  // per process. Each ends with the main loop asked to end.
  // "stop": the user's exit (session records deleted, every session ended).
  virtual void stop() = 0;
  // "takeover" from another login session: the sessions end with the host.
  virtual void end_for_takeover() = 0;
  // "takeover" from this login session: the sessions go to the keeper for
  // the new host to adopt.
  virtual void hand_off_for_takeover() = 0;
};

// This process's identity with the given build number: the executable's
// path (invalid UTF-8 replaced), the run mode, the pid and the version.
Identity identity_of_this_process(std::uint64_t build);

// --- the table ---------------------------------------------------------------

// What one operation gives: its answer (as a JSON tree) or an error, and the
// after-answer action, if any.
using Run = OpOutcome (*)(const std::shared_ptr<HostOps>& host, const Request& request,
                          std::optional<std::uint32_t> peer_pid);

struct Row {
  std::string_view op;
  std::string_view args;    // the argument record's name
  std::string_view answer;  // the answer record's name
  bool leaves = false;      // ends or hands over the host: the leaving test runs first
  Run run = nullptr;
};

// Every operation this host knows, in no particular order.
std::span<const Row> table();

// The row of an operation name (exact, case-sensitive); none for others.
const Row* find(std::string_view op);

// The host's OpHandler: looks the operation up, runs the leaving test for
// the rows that leave, reads the arguments and runs the row, all in the
// connection's task (these operations do not block).
class Handler : public OpHandler {
 public:
  explicit Handler(std::shared_ptr<HostOps> host) : host_(std::move(host)) {}

  boost::asio::awaitable<OpOutcome> handle(Request request, std::optional<std::uint32_t> peer_pid,
                                           EventSink events, std::uint64_t id) override;

  // The same, without a connection: for tests and for callers outside the
  // server.
  OpOutcome run(const Request& request, std::optional<std::uint32_t> peer_pid);

 private:
  std::shared_ptr<HostOps> host_;
  std::atomic<bool> leaving_{false};
};

}  // namespace control::ops

template <>
struct codec::Describe<control::ops::Identity> {
  using R = control::ops::Identity;
  static constexpr std::string_view name = "Identity";
  static constexpr auto fields = std::tuple{
      codec::field("build", &R::build),
      codec::field("exe", &R::exe).null_if_none(),
      codec::field("mode", &R::mode),
      codec::field("pid", &R::pid),
      codec::field("protocol", &R::protocol),
      codec::field("sessionId", &R::session_id).null_if_none(),
      codec::field("sid", &R::sid).null_if_none(),
      codec::field("version", &R::version),
  };
};

template <>
struct codec::Describe<control::ops::StopAnswer> {
  static constexpr std::string_view name = "StopAnswer";
  static constexpr auto fields = std::tuple{
      codec::field("pid", &control::ops::StopAnswer::pid),
  };
};

template <>
struct codec::Describe<control::ops::TakeoverAnswer> {
  using R = control::ops::TakeoverAnswer;
  static constexpr std::string_view name = "TakeoverAnswer";
  static constexpr auto fields = std::tuple{
      codec::field("action", &R::action),
      codec::field("pid", &R::pid),
      codec::field("sessionId", &R::session_id).null_if_none(),
  };
};

template <>
struct codec::Describe<control::ops::LeavingAnswer> {
  using R = control::ops::LeavingAnswer;
  static constexpr std::string_view name = "LeavingAnswer";
  static constexpr auto fields = std::tuple{
      codec::field("action", &R::action),
      codec::field("pid", &R::pid),
  };
};
