/*
 * Carries one application connection from the peer check to the end of its stream. `run` reads the
 * hello, asks the link for admission, writes the welcome, starts the writer and then loops over
 * messages; `handle` sends each to the link, to the inline lane or to a blocking thread.
 * Operations answer from those threads through the producer in State, which a mutex guards. The
 * attach job must be queued before the first message is read, and the producer is let go last.
 */
#include "host/desktop_pipe_host/connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/desktop_ops/desktop_ops.hpp"
#include "host/desktop_ops/window_events.hpp"
#include "host/desktop_pipe_host/frame_stream.hpp"
#include "host/desktop_pipe_host/pipe.hpp"
#include "host/desktop_pipe_host/writer.hpp"
#include "host/rt/rt.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"

namespace desktop_pipe {

namespace asio = boost::asio;
using boost::system::error_code;

// Shared by the task and by the jobs of its calls. A slow call can outlast the connection; its
// shared pointer keeps this alive, and its reply then finds no producer and is dropped.
struct Connection::State {
  State(Socket socket, std::shared_ptr<const Context> context, ipc::PeerInfo peer,
        std::uint64_t number)
      : pipe(std::make_shared<Pipe>(std::move(socket))),
        context(std::move(context)),
        peer(std::move(peer)),
        number(number) {}

  std::shared_ptr<Pipe> pipe;
  std::shared_ptr<const Context> context;
  ipc::PeerInfo peer;
  // Given to the link at admission and again at detach, so the link can tell which connection is
  // ending.
  std::uint64_t number;
  // Queues a reply on this connection; dropped once it stopped reading.
  void reply(Outgoing item) {
    std::lock_guard lock(replies_mutex);
    if (replies) replies.push(std::move(item));
  }
  // Called with the admitted producer before reading starts and with an empty one at the end; an
  // empty one turns reply into a no-op.
  void set_replies(OutgoingQueue::Producer producer) {
    std::lock_guard lock(replies_mutex);
    replies = std::move(producer);
  }

  // This connection's own producer, held while it reads: replies to its
  // calls go here even after another connection became the current client.
  // Calls answer on the desktop lanes while the connection's task lets go
  // of it at its end: a leaf lock, held only to push or to swap.
  std::mutex replies_mutex;
  OutgoingQueue::Producer replies;
};

namespace {

constexpr std::string_view category = "desktop-pipe";

// Text for the log alone. The visitor has no catch-all, so a new kind of refusal does not compile
// until it has a line here. A host session of 2 reads "WrongSession { host_session: 2 }", a
// missing one "None".
std::string refusal_text(const Refusal& refusal) {
  return std::visit(
      base::Overload{
          [](const refusal::BuildMismatch& r) {
            return std::string("BuildMismatch { host_newer: ") + (r.host_newer ? "true" : "false") +
                   " }";
          },
          [](const refusal::WrongSession& r) {
            return "WrongSession { host_session: " +
                   (r.host_session ? std::to_string(*r.host_session) : std::string("None")) + " }";
          },
          [](const refusal::WrongInstance&) { return std::string("WrongInstance"); },
          [](const refusal::Busy&) { return std::string("Busy"); },
          [](const refusal::Unknown&) { return std::string("Unknown"); },
      },
      refusal);
}

// Runs on whichever thread the lane gave it. An exception from the operation becomes an ordinary
// error reply, so the caller still gets an answer and the lane's thread does not see the throw.
void run_call(const std::shared_ptr<Connection::State>& state, const client_msg::Call& call) {
  desktop_ops::Outcome outcome = [&]() -> desktop_ops::Outcome {
    try {
      return desktop_ops::run(*state->context->services, call.label, call.op, call.args.get());
    } catch (const std::exception& failure) {
      return base::fail(failure.what());
    }
  }();
  // Tested after the operation has run: a call without an id takes effect but is not answered, and
  // its error is dropped too.
  if (!call.id) return;
  // The id lets the application match the reply to its call, as replies may come in another order
  // than the calls. Just one of ok and err is filled.
  host_msg::Reply reply{*call.id, std::nullopt, std::nullopt};
  if (outcome) {
    reply.ok = std::move(*outcome);
  } else {
    reply.err = outcome.error();
  }
  state->reply({frame::encode_json(HostMsg{std::move(reply)}), nullptr});
}

}  // namespace

Connection::Connection(Socket socket, std::shared_ptr<const Context> context, ipc::PeerInfo peer,
                       std::uint64_t number)
    : state_(std::make_shared<State>(std::move(socket), std::move(context), std::move(peer),
                                     number)) {}

asio::any_io_executor Connection::executor() const {
  return state_->pipe->socket.get_executor();
}

// Runs on the caller's own thread and returns when the operation is done, unlike handle, which
// hands calls to a lane.
void Connection::call(const client_msg::Call& call) {
  run_call(state_, call);
}

// Takes the message by value so that its parts can be moved into jobs. The jobs hold shared
// pointers to the state or the services, not `this`, so they may run after the connection is gone.
void Connection::handle(ClientMsg message) {
  const auto& context = *state_->context;
  std::visit(
      base::Overload{
          [&](client_msg::Call& call) {
            auto state = state_;
            // Everything that is not marked blocking goes to the inline lane, where calls queue
            // one behind another; blocking calls may overtake them.
            if (desktop_ops::kind(call.op) == desktop_ops::Lane::blocking) {
              auto job =
                  rt::spawn_blocking([state, call = std::move(call)] { run_call(state, call); });
              (void)job;
              return;
            }
            // A lane without a receiver drops the job: nothing is answered.
            (void)context.lanes.inline_ops.push(
                [state, call = std::move(call)] { run_call(state, call); });
          },
          [&](client_msg::Opened& opened) { context.link->opened(opened); },
          [&](client_msg::Focused& focused) {
            // Called directly and not as a job, so a gain and a loss of focus reach Core in the
            // order they were sent.
            desktop_ops::window_events::focused(*context.services, focused.label, focused.focused);
          },
          [&](client_msg::Geometry& geometry) {
            auto services = context.services;
            auto job = rt::spawn_blocking([services, observed = geometry.observed] {
              desktop_ops::window_events::observed(*services, observed);
            });
          },
          [&](client_msg::Closed& closed) {
            // The link hears of it at once, so a detach that follows no longer counts this window;
            // Core's share runs later on a blocking thread.
            context.link->window_closed(closed.label);
            auto services = context.services;
            auto job = rt::spawn_blocking([services, label = closed.label] {
              desktop_ops::window_events::closed(*services, label);
            });
          },
          [&](client_msg::Goodbye& goodbye) {
            // Only logged. The detach comes when the stream ends, with or without a goodbye.
            debug::log(category, "the client is going: " + goodbye.reason);
          },
          [](Hello&) {},
          [](client_msg::Unknown&) {},
      },
      message);
}

// The shared pointer is a by-value parameter, so the coroutine's frame owns it and the connection
// lives through each suspension.
asio::awaitable<void> Connection::run(std::shared_ptr<Connection> self) {
  auto state = self->state_;
  const auto& context = state->context;
  const auto& pipe = state->pipe;
  // Comes before anything is read: a peer of another user or session is closed without a welcome.
  if (!state->peer.is_same_user_and_session()) {
    debug::log(category,
               debug::format("refused pid {}: not this user in this session", state->peer.pid));
    pipe->close();
    co_return;
  }

  // The hello, within its limit.
  auto said_hello = std::make_shared<bool>(false);
  {
    auto timer = std::make_shared<asio::steady_timer>(pipe->socket.get_executor());
    timer->expires_after(context->hello_limit);
    // The handler holds the timer itself, which keeps it alive until it fires or is cancelled.
    // Closing the pipe makes the pending read fail, and that ends the task below.
    timer->async_wait([timer, pipe, said_hello](error_code error) {
      // A cancelled wait reports an error, but one that had already expired when cancel was called
      // does not. The flag covers that case, so a hello that came just in time is not cut off.
      if (!error && !*said_hello) pipe->close();
    });
    pipe->hello_timer = timer;
  }
  FrameStream frames;
  FrameStream::Next first = co_await frames.next(pipe->socket);
  *said_hello = true;
  pipe->hello_timer->cancel();
  if (first.kind != FrameStream::Next::Kind::frame) {
    pipe->close();
    co_return;
  }
  // The first frame must be JSON and must be a Hello. Anything else closes the pipe without a
  // reply, since no client has been admitted yet.
  auto* json_frame = std::get_if<JsonFrame>(&first.frame);
  if (!json_frame) {
    pipe->close();
    co_return;
  }
  auto parsed = read_client_msg(json_frame->text);
  if (!parsed || !std::holds_alternative<Hello>(*parsed)) {
    pipe->close();
    co_return;
  }
  Hello hello = std::get<Hello>(std::move(*parsed));
  // A host that is leaving takes no new client, and so closes before admission changes anything in
  // the link.
  if (context->link->has_left()) {
    pipe->close();
    co_return;
  }

  // On acceptance the link already counts this connection as attached, and the admission holds
  // both ends of its queue. Any exit from here on has to undo that with detach.
  link::Admission admission =
      context->link->admit(hello, state->number, state->peer.pid, context->build);
  debug::log(category, debug::format("client pid {} ({}, build {}): {}", state->peer.pid,
                                     hello.reason, hello.build.stamp,
                                     admission.welcome.accepted
                                         ? std::string("accepted")
                                         : "refused: " + refusal_text(*admission.welcome.refusal)));

  // Written before the writer exists, so it is the first frame the
  // application reads; the socket layer sends without raising SIGPIPE.
  const std::string welcome = frame::encode_json(HostMsg{admission.welcome});
  error_code error;
  // The error comes back as a code instead of an exception, so a peer that vanished here still
  // reaches the clean-up below.
  co_await asio::async_write(pipe->socket, asio::buffer(welcome),
                             asio::redirect_error(asio::use_awaitable, error));
  if (!admission.welcome.accepted || error) {
    // Accepted, but the welcome could not be written: the attachment is taken back. The labels
    // from detach can be ignored, because Core has not been told of this client yet.
    if (admission.welcome.accepted) {
      admission.replies.reset();
      (void)context->link->detach(state->number);
    }
    pipe->shutdown_write();
    pipe->close();
    co_return;
  }

  // Set before the first message is read, so that even the fastest call has a queue to answer
  // into.
  state->set_replies(std::move(admission.replies));
  start_writer(pipe, std::move(admission.consumer));
  {
    // Queued ahead of the read loop, so Core knows the windows before any inline call from them
    // runs. Blocking calls have no such guarantee.
    auto services = context->services;
    (void)context->lanes.inline_ops.push(
        [services, hello] { desktop_ops::window_events::client_attached(*services, hello); });
  }

  // The loop ends on the end of the stream or a framing error. A frame that holds an unreadable
  // message costs only that message.
  for (;;) {
    FrameStream::Next next = co_await frames.next(pipe->socket);
    if (next.kind == FrameStream::Next::Kind::end) break;
    if (next.kind == FrameStream::Next::Kind::error) {
      debug::log(category, debug::format("client pid {}: {}", state->peer.pid, next.error));
      break;
    }
    auto* text = std::get_if<JsonFrame>(&next.frame);
    if (!text) continue;  // terminal data goes only from the host
    auto message = read_client_msg(text->text);
    if (!message) {
      debug::log(category, "unreadable message: " + message.error());
      continue;
    }
    // A throw while handling one message is logged and reading goes on; escaping, it would end the
    // task and skip the detach below.
    try {
      self->handle(std::move(*message));
    } catch (const std::exception& failure) {
      debug::log(category, std::string("a message could not be handled: ") + failure.what());
    }
  }

  // Without labels from the link there is nothing to tell Core, and no job is queued.
  if (auto labels = context->link->detach(state->number)) {
    auto link = context->link;
    auto services = context->services;
    // In order with the attaches and the calls; labels that the application
    // shows again by then (a quick reconnect) are not forgotten.
    (void)context->lanes.inline_ops.push([link, services, labels = std::move(*labels)] {
      // An application that goes because the host said it is leaving closed
      // no window, and the process may be ending around this job: nothing
      // of Core is touched then.
      if (link->has_left()) return;
      // Checked when the job runs, not when the stream ended. If "a" and "b" were shown and a
      // reconnect has brought "a" back, only "b" is passed on. The list may be empty;
      // client_detached is called all the same.
      std::vector<std::string> gone;
      for (const auto& label : labels) {
        if (!link->has_window(label)) gone.push_back(label);
      }
      desktop_ops::window_events::client_detached(*services, gone);
    });
  }
  // From here on, calls still running on other threads find no producer and their replies are
  // dropped.
  state->set_replies({});
}

}  // namespace desktop_pipe
