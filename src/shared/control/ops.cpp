/*
 * Finds a request's row by its op name and runs it: run_row reads the arguments into the row's
 * record, calls the step and turns the typed answer into a JSON tree. Steps that end or hand over
 * the host do not do so themselves; they return that work as an AfterAnswer beside the answer.
 * Handler::leaving_ lets one such request through per Handler and is tested before the row runs.
 */
#include "shared/control/ops.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "shared/codec/codec.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/log.hpp"

namespace control::ops {
namespace {

using nlohmann::json;

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

// A session number as the log shows it: Some(3) or None.
std::string session_text(std::optional<std::uint32_t> session) {
  return session ? "Some(" + std::to_string(*session) + ")" : "None";
}

template <class Answer>
struct Step {
  std::variant<Answer, OpError> result;
  AfterAnswer after;
};

// A plain function pointer, so that a step can be a template argument of run_row and the table can
// be constexpr.
template <class Args, class Answer>
using StepFn = Step<Answer> (*)(const std::shared_ptr<HostOps>& host, const Args& args,
                                std::optional<std::uint32_t> peer_pid);

// Reads the row's argument record, runs its step and writes its answer
// record.
template <class Args, class Answer, StepFn<Args, Answer> step>
OpOutcome run_row(const std::shared_ptr<HostOps>& host, const Request& request,
                  std::optional<std::uint32_t> peer_pid) {
  auto args = Args::read(request.args);
  if (auto* error = std::get_if<OpError>(&args)) return OpOutcome{std::move(*error), nullptr};
  auto done = step(host, std::get<Args>(args), peer_pid);
  if (auto* error = std::get_if<OpError>(&done.result)) {
    // An action set beside an error is dropped, so a refused request cannot end the host.
    return OpOutcome{std::move(*error), nullptr};
  }
  return OpOutcome{codec::to_tree(std::get<Answer>(done.result)), std::move(done.after)};
}

Step<Identity> hello(const std::shared_ptr<HostOps>& host, const NoArgs&,
                     std::optional<std::uint32_t>) {
  return {host->identity(), nullptr};
}

Step<StopAnswer> stop(const std::shared_ptr<HostOps>& host, const NoArgs&,
                      std::optional<std::uint32_t>) {
  // The lambda's copy of the shared_ptr keeps the host alive until the action has run.
  return {StopAnswer{own_pid()}, [host] { host->stop(); }};
}

Step<TakeoverAnswer> takeover(const std::shared_ptr<HostOps>& host, const TakeoverArgs& args,
                              std::optional<std::uint32_t> peer_pid) {
  // This host's own login session is not known here, so a request that
  // names any session comes from another one.
  const std::optional<std::uint32_t> own_session;
  // own_session is empty, so a given session, even 0, makes this true: sessionId 3 answers "end",
  // while no usable sessionId answers "handOff".
  const bool end = args.session_id.has_value() && args.session_id != own_session;
  debug::log("takeover", "pid " + session_text(peer_pid) + " in session " +
                             session_text(args.session_id) +
                             " asked to take over (this is session " + session_text(own_session) +
                             "): " + (end ? "End" : "HandOff"));
  AfterAnswer after;
  if (end) {
    after = [host] {
      debug::log("takeover", "a host in another session is taking over; ending the sessions");
      host->end_for_takeover();
    };
  } else {
    after = [host] {
      debug::log("takeover", "a host in this session is taking over; handing the sessions to it");
      host->hand_off_for_takeover();
    };
  }
  return {TakeoverAnswer{end ? "end" : "handOff", own_pid(), own_session}, std::move(after)};
}

// One row per operation; the others join this table as they are built.
constexpr Row rows[] = {
    {"hello", "NoArgs", "Identity", false, run_row<NoArgs, Identity, hello>},
    {"stop", "NoArgs", "StopAnswer", true, run_row<NoArgs, StopAnswer, stop>},
    {"takeover", "TakeoverArgs", "TakeoverAnswer", true,
     run_row<TakeoverArgs, TakeoverAnswer, takeover>},
};

}  // namespace

// Never returns an OpError: an unusable sessionId reads as none, which takeover treats as a host
// of the same session. For example -1, 4294967296, 3.0 and "3" all give none.
std::variant<TakeoverArgs, OpError> TakeoverArgs::read(const nlohmann::json& args) {
  TakeoverArgs read;
  if (!args.is_object()) return read;
  auto found = args.find("sessionId");
  if (found == args.end() || !found->is_number_integer()) return read;
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value <= UINT32_MAX) read.session_id = static_cast<std::uint32_t>(value);
  } else {
    // A tree built in code from a signed int holds even 5 as signed, so this branch has to check
    // the range instead of refusing outright.
    auto value = found->get<std::int64_t>();
    if (value >= 0 && value <= UINT32_MAX) read.session_id = static_cast<std::uint32_t>(value);
  }
  return read;
}

Identity identity_of_this_process(std::uint64_t build) {
  Identity identity;
  identity.build = build;
  std::error_code error;
  // The error_code overload does not throw; on failure exe stays empty and is answered as null.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::string text;
    codec::utf8::append_lossy(text, exe.native());
    identity.exe = std::move(text);
  }
  identity.mode = debug::run_mode() == debug::RunMode::headless ? "headless" : "ui";
  identity.pid = own_pid();
  identity.version = QUORVANE_VERSION;
  return identity;
}

std::span<const Row> table() {
  return rows;
}

const Row* find(std::string_view op) {
  for (const Row& row : rows) {
    if (row.op == op) return &row;
  }
  return nullptr;
}

OpOutcome Handler::run(const Request& request, std::optional<std::uint32_t> peer_pid) {
  const Row* row = find(request.op);
  if (row == nullptr) {
    return OpOutcome{OpError::make(codes::unknown_op, request.op + " is not an op this host knows"),
                     nullptr};
  }
  // The exchange is one atomic step, so of two simultaneous requests only one sees false. "hello"
  // does not touch the flag, as its row has leaves false. Nothing resets it, so a row that leaves
  // must not refuse its arguments: the flag would already be spent.
  if (row->leaves && leaving_.exchange(true)) {
    return OpOutcome{codec::to_tree(LeavingAnswer{"leaving", own_pid()}), nullptr};
  }
  return row->run(host_, request, peer_pid);
}

boost::asio::awaitable<OpOutcome> Handler::handle(Request request,
                                                  std::optional<std::uint32_t> peer_pid, EventSink,
                                                  std::uint64_t) {
  // Nothing here suspends, so the operation runs in one go on the calling task.
  co_return run(request, peer_pid);
}

}  // namespace control::ops
