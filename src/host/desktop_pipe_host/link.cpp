/*
 * Turns Core's calls into encoded frames on the attached client's queue and brings answers back to
 * the callers waiting for them. admit or attach installs client_ and detach clears it; in between,
 * messages pass through send and queue, which look the client up under client_mutex_. open_window
 * leaves a promise in pending_ under its request number, and opened or detach fulfils it. Session
 * output goes through emit_data instead, which counts unwritten bytes and, past a limit, keeps
 * only end offsets until caught_up runs. client_mutex_ and opening_ are taken one after the other,
 * never nested.
 */
#include "host/desktop_pipe_host/link.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

#include "host/rt/rt.hpp"
#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"

namespace desktop_pipe::link {

namespace {

// How often a waiting open looks at the clock: a test's clock moves in
// steps that the wait must notice without a real 15 s pass.
constexpr auto open_look = std::chrono::milliseconds(50);

// The label sets are keyed by std::string with the default comparison, so a lookup by view needs a
// string made first.
std::string label_text(std::string_view label) {
  return std::string(label);
}

}  // namespace

Welcome welcome_for(const Hello& hello, bool connected, const build_id::BuildId& build,
                    bool crash_reports) {
  return answer_hello(hello, build, static_cast<std::uint32_t>(::getpid()), crash_reports,
                      connected);
}

PipeLink::PipeLink(Options options) : options_(std::move(options)) {}

Admission PipeLink::admit(const Hello& hello, std::uint64_t connection, std::uint32_t pid,
                          const build_id::BuildId& build) {
  // The callback runs before the lock is taken, so it cannot hold up or re-enter code that needs
  // client_mutex_.
  const bool crash_reports = options_.crash_reports && options_.crash_reports();
  std::lock_guard lock(client_mutex_);
  Admission admission{welcome_for(hello, client_.has_value(), build, crash_reports), {}, {}};
  if (!admission.welcome.accepted) return admission;
  auto [producer, consumer] = make_outgoing(options_.queue_limit);
  std::set<std::string> labels;
  for (const auto& window : hello.windows) labels.insert(window.label);
  // The producer is copied here before the original moves into client_: replies and Core's
  // messages then share one queue and its order.
  admission.replies = producer;
  client_ = Client{std::move(producer), std::move(labels), connection, pid, {}, false};
  admission.consumer = std::move(consumer);
  return admission;
}

void PipeLink::attach(std::uint64_t connection, std::uint32_t pid, OutgoingQueue::Producer outgoing,
                      std::set<std::string> labels) {
  // Declared before the lock, so it is destroyed after the unlock: letting go of the old client's
  // producer and labels never happens under client_mutex_.
  std::optional<Client> dropped;
  std::lock_guard lock(client_mutex_);
  dropped = std::exchange(
      client_, Client{std::move(outgoing), std::move(labels), connection, pid, {}, false});
}

std::optional<std::vector<std::string>> PipeLink::detach(std::uint64_t connection) {
  std::optional<Client> gone;
  {
    std::lock_guard lock(client_mutex_);
    // A connection that ends late, after another has taken its place, must not clear its
    // successor. If connection 4 is current, detach(3) changes nothing and returns nullopt.
    if (!client_ || client_->connection != connection) return std::nullopt;
    gone = std::exchange(client_, std::nullopt);
  }
  // The client is cleared before the waiters are collected. An open that registers after this swap
  // finds no client when it sends, and fails by itself instead of waiting out its limit.
  std::map<std::uint64_t, std::promise<OpenOutcome>> pending;
  {
    std::lock_guard lock(opening_);
    pending.swap(pending_);
  }
  for (auto& [id, waiter] : pending) {
    waiter.set_value(OpenOutcome::failed("the desktop went away"));
  }
  return std::vector<std::string>(gone->labels.begin(), gone->labels.end());
}

bool PipeLink::has_left() const {
  std::lock_guard lock(leaving_mutex_);
  return left_;
}

void PipeLink::leaving(std::string_view reason) {
  {
    std::lock_guard lock(leaving_mutex_);
    if (left_) return;
    // Set before anything is queued and whether or not a client is attached, so a second call
    // returns at once, without waiting for the first call's frame.
    left_ = true;
  }
  // Shared because std::function needs a copyable callable and a promise can only be moved. If the
  // queue drops the frame, the callback dies with the promise, which also makes the future ready
  // and ends the wait early.
  auto flushed = std::make_shared<std::promise<void>>();
  auto written = flushed->get_future();
  if (!queue({frame::encode_json(HostMsg{host_msg::Leaving{std::string(reason)}}),
              [flushed] { flushed->set_value(); }})) {
    return;
  }
  rt::detail::require_plain_thread();
  (void)written.wait_for(leaving_limit);
}

bool PipeLink::queue(Outgoing item) {
  std::lock_guard lock(client_mutex_);
  if (!client_) return false;
  return client_->outgoing.push(std::move(item)) == OutgoingQueue::Pushed::queued;
}

bool PipeLink::send(const HostMsg& message) {
  // No callback is attached, so these frames do not count toward output_behind.
  return queue({frame::encode_json(message), nullptr});
}

void PipeLink::opened(const client_msg::Opened& message) {
  std::optional<std::promise<OpenOutcome>> waiter;
  {
    std::lock_guard lock(opening_);
    auto it = pending_.find(message.request);
    // An answer to a request that timed out, was failed by detach or was already answered has no
    // waiter; it is ignored and its label is not recorded.
    if (it == pending_.end()) return;
    waiter.emplace(std::move(it->second));
    pending_.erase(it);
  }
  // The label goes in before the promise is fulfilled, so a caller woken by open_window already
  // sees the window in has_window.
  if (message.outcome.outcome == OpenOutcome::Kind::window) {
    std::lock_guard lock(client_mutex_);
    if (client_) client_->labels.insert(message.label);
  }
  waiter->set_value(message.outcome);
}

void PipeLink::window_closed(const std::string& label) {
  std::lock_guard lock(client_mutex_);
  if (client_) client_->labels.erase(label);
}

std::optional<std::uint64_t> PipeLink::current_connection() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return std::nullopt;
  return client_->connection;
}

bool PipeLink::connected() const {
  std::lock_guard lock(client_mutex_);
  return client_.has_value();
}

std::vector<std::string> PipeLink::window_labels() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return {};
  return {client_->labels.begin(), client_->labels.end()};
}

bool PipeLink::has_window(std::string_view label) const {
  std::lock_guard lock(client_mutex_);
  return client_ && client_->labels.count(label_text(label)) > 0;
}

void PipeLink::emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) {
  send(host_msg::Event{std::string(event), std::string(label), payload});
}

void PipeLink::emit_data(std::string_view label, std::string_view session_id, std::uint64_t offset,
                         std::string_view text) {
  std::lock_guard lock(client_mutex_);
  if (!client_) return;
  Client& client = *client_;
  auto key = std::pair{std::string(label), std::string(session_id)};
  // The backlog is checked once per call, not per piece: with a limit of 1 MiB and 1,000,000 bytes
  // waiting, a 3 MiB text is still queued in full.
  if (client.output_behind->load(std::memory_order_acquire) >= options_.behind_limit) {
    // Only the latest end is kept for a window and session. If 200 bytes at offset 5000 and then
    // 100 at 5200 are left out, the entry reads 5300, and caught_up sends one empty frame there.
    client.left_out.insert_or_assign(std::move(key), offset + text.size());
    if (!client.catching_up) {
      // A weak pointer, since the link owns the client whose queue holds this callback; a shared
      // one could keep the link alive through its own queue.
      std::weak_ptr<PipeLink> weak = weak_from_this();
      Outgoing marker{{}, [weak, connection = client.connection] {
                        if (auto link = weak.lock()) link->caught_up(connection);
                      }};
      // Stays false when the queue refuses the marker, so the next output left out tries again.
      // While it is true no second marker is queued.
      client.catching_up = client.outgoing.push(std::move(marker)) == OutgoingQueue::Pushed::queued;
    }
    return;
  }
  // This frame's own offset shows the page what it missed.
  client.left_out.erase(key);
  // One frame holds less than the frame limit: longer output goes in
  // pieces, each at its own offset, cut on character boundaries.
  constexpr std::size_t piece = 1u << 20;
  while (true) {
    std::size_t take = text.size();
    if (take > piece) {
      // Steps back while the first byte after the cut is a UTF-8 continuation byte (binary
      // 10xxxxxx). A three-byte character starting at 1048575 would be split by a cut at 1048576,
      // so take becomes 1048575 and the character opens the next piece.
      take = piece;
      while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
      // Text made up wholly of continuation bytes has no boundary to find; cutting at the full
      // size keeps the loop moving.
      if (take == 0) take = piece;
    }
    DataFrame data{key.first, key.second, std::string(text.substr(0, take)), offset};
    std::string encoded = frame::encode_data(data);
    const std::size_t size = encoded.size();
    // Counted before the push, because the writer may write the frame and subtract its size before
    // push returns.
    client.output_behind->fetch_add(size, std::memory_order_acq_rel);
    Outgoing item{std::move(encoded), [behind = client.output_behind, size] {
                    behind->fetch_sub(size, std::memory_order_acq_rel);
                  }};
    if (client.outgoing.push(std::move(item)) != OutgoingQueue::Pushed::queued) {
      // A refused frame is destroyed, never written: take its bytes back.
      client.output_behind->fetch_sub(size, std::memory_order_acq_rel);
      return;
    }
    text.remove_prefix(take);
    offset += take;
    if (text.empty()) return;
  }
}

void PipeLink::caught_up(std::uint64_t connection) {
  std::lock_guard lock(client_mutex_);
  // A marker from an earlier connection may still be written after a new client attached, and must
  // not touch that client's left_out.
  if (!client_ || client_->connection != connection) return;
  Client& client = *client_;
  client.catching_up = false;
  for (auto& [key, end] : client.left_out) {
    DataFrame mark{key.first, key.second, {}, end};
    client.outgoing.push({frame::encode_data(mark), nullptr});
  }
  client.left_out.clear();
}

void PipeLink::emit_all(std::string_view event, const nlohmann::json& payload) {
  send(host_msg::Event{std::string(event), std::nullopt, payload});
}

base::Result<core::WindowOpened> PipeLink::open_window(const OpenWindow& request) {
  rt::detail::require_plain_thread();
  const std::uint64_t id = ++requests_;
  std::future<OpenOutcome> answer;
  {
    std::lock_guard lock(opening_);
    std::promise<OpenOutcome> waiter;
    answer = waiter.get_future();
    // Registered before the request is sent, since the answer can arrive on another thread before
    // send returns.
    pending_.insert_or_assign(id, std::move(waiter));
  }
  if (!send(host_msg::Open{id, request})) {
    std::lock_guard lock(opening_);
    pending_.erase(id);
    return base::fail("no desktop is connected to open window " + request.label);
  }
  const auto deadline = options_.clock->now() + open_limit;
  bool ready = false;
  // The answer is checked before the clock, so one that arrives during the last slice still
  // counts.
  while (!(ready = answer.wait_for(open_look) == std::future_status::ready) &&
         options_.clock->now() < deadline) {
  }
  if (ready) {
    OpenOutcome outcome = answer.get();
    switch (outcome.outcome) {
      case OpenOutcome::Kind::window:
        return core::WindowOpened{false};
      case OpenOutcome::Kind::no_native_window:
        return core::WindowOpened{true};
      case OpenOutcome::Kind::failed:
        return base::fail("window " + request.label +
                          " did not open: " + outcome.error.value_or(""));
    }
  }
  {
    std::lock_guard lock(opening_);
    // From here a late answer finds no waiter, so opened will not add the label of a window that
    // is about to be destroyed.
    pending_.erase(id);
  }
  // A window that opens after all is destroyed at once.
  send(host_msg::Window{request.label, {window_op::Destroy{}}});
  return base::fail("window " + request.label + " did not open in " +
                    std::to_string(open_limit.count()) + "s");
}

base::Result<void> PipeLink::window(std::string_view label, const std::vector<WindowOp>& ops) {
  const bool destroys = std::any_of(ops.begin(), ops.end(), [](const WindowOp& op) {
    return std::holds_alternative<window_op::Destroy>(op);
  });
  // The label goes at once, without waiting for the application to report the close, so has_window
  // is already false when this returns. Success is returned even if no client took the message.
  if (destroys) window_closed(std::string(label));
  send(host_msg::Window{std::string(label), ops});
  return {};
}

void PipeLink::set_taskbar(std::string_view label, models::TaskbarState state,
                           std::uint32_t progress) {
  send(host_msg::Taskbar{std::string(label), static_cast<std::uint8_t>(state), progress});
}

void PipeLink::clear_taskbar(std::string_view label) {
  send(host_msg::ClearTaskbar{std::string(label)});
}

void PipeLink::close_all_windows() {
  // close_all_windows and shutdown share the one farewell: whichever comes first sends its reason,
  // and the other does nothing.
  leaving("handoff");
}

void PipeLink::launch_client(std::optional<std::string> focus_session) {
  if (options_.launch) options_.launch(std::move(focus_session));
}

bool PipeLink::post_ui(std::function<void()> task) {
  // The task runs on the calling thread and has finished before this returns, so a caller must not
  // hold a lock the task needs.
  if (task) task();
  return true;
}

void PipeLink::exit() {
  if (options_.on_exit) options_.on_exit();
}

void PipeLink::shutdown() {
  leaving("exit");
}

}  // namespace desktop_pipe::link
