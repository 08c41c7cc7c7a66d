// The attach session's loop. It is the only reader of the session's event
// queue and the only writer of standard output; the connection's reader, the
// key reader and the signal thread only feed the queue.
//
// Output is written by stream offset: the written end is the offset up to
// which this window shows the session. Output that lies before it was
// shown already (by a replay or a repeat) and is skipped; output that starts
// beyond it means something in between was never received, so it is not
// written and the session attaches again from the written end.
#include "cli/attach_session.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "cli/attach_keys.hpp"
#include "cli/osc_filter.hpp"
#include "cli/terminal_guard.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/terminal_socket/output_frame.hpp"

namespace cli::attach {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using conn::Event;

namespace {

constexpr auto ping_every = std::chrono::seconds(1);
constexpr auto wait_slice = std::chrono::seconds(1);
constexpr auto reconnect_window = std::chrono::seconds(30);
constexpr auto reconnect_pause = std::chrono::milliseconds(250);
// Most typed input kept for the next connection when the host had closed
// the last one.
constexpr std::size_t unsent_limit = 1 << 20;
constexpr std::size_t write_block = 64 * 1024;
constexpr std::string_view clear_screen = "\x1b[H\x1b[2J";
// Freed memory the allocator keeps for the next messages rather than giving
// it back. A flood's messages are made on the reader's thread and freed on
// this one a queue's worth at a time (event_queue_bytes): past the
// allocator's default of 128 KiB, each drained queue was given back to the
// system and taken again, a page fault per page, by the next.
constexpr int kept_free_memory = 4 << 20;

enum class Outcome { detached, sent, exited, gone, terminated, hung_up, host_gone };

// A text member as it stands in `object`, or empty.
std::string_view text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
}

// A non-negative whole number, or none.
std::optional<std::uint64_t> offset_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

class Session {
 public:
  Session(AttachInputs inputs, CliOutput& out, TerminalGuard& guard)
      : conn_(std::move(inputs.conn)),
        events_(std::move(inputs.events)),
        id_(std::move(inputs.session_id)),
        read_only_(inputs.read_only),
        created_here_(inputs.created_here),
        out_(out),
        guard_(guard),
        pending_(std::move(inputs.early)) {}

  // Sends the attach request and writes the replay.
  base::Result<void> attach() {
    json message = {{"type", "session.attach"}, {"sessionId", id_}};
    const auto [cols, rows] = tty::window_size();
    message["cols"] = cols;
    message["rows"] = rows;
    message["claim"] = !read_only_;
    if (stream_id_) {
      message["fromOffset"] = written_end_;
      message["fromStream"] = *stream_id_;
    }
    std::size_t before = 0;
    const std::size_t waiting = pending_.size();
    auto answer =
        conn_.request(std::move(message), *events_.queue, conn::request_limit, pending_, &before);
    if (!answer) return std::move(answer).take_error();
    if (!answer->is_object()) return base::fail("the host's answer could not be read");
    // A snapshot sent before this answer may predate the session (one made
    // while it was being started): when the answer shows the session, such
    // a snapshot's silence about it says nothing.
    if (!text_member(*answer, "streamId").empty()) {
      forget_snapshots_without_session(waiting + before);
    }
    std::string replay;
    if (stream_id_ && !offset_member(*answer, "startOffset")) replay += clear_screen;
    if (auto segments = answer->find("segments");
        segments != answer->end() && segments->is_array()) {
      for (const json& segment : *segments) {
        if (segment.is_object()) replay += text_member(segment, "data");
      }
    }
    show(replay);
    written_end_ = offset_member(*answer, "endOffset").value_or(0);
    auto stream = answer->find("streamId");
    stream_id_ = stream != answer->end() && stream->is_string()
                     ? std::optional<std::string>(stream->get<std::string>())
                     : std::nullopt;
    return {};
  }

  Outcome run() {
    keys_.emplace(events_.sender);
    last_ping_ = Clock::now();
    for (;;) {
      if (Clock::now() - last_ping_ >= ping_every) {
        (void)conn_.send({{"type", "ping"}});
        last_ping_ = Clock::now();
      }
      if (pending_.empty()) {
        flush();
        auto batch = events_.queue->wait_take(Clock::now() + wait_slice);
        if (batch.finished) return Outcome::host_gone;
        for (Event& event : batch.items) pending_.push_back(std::move(event));
        continue;
      }
      Event event = std::move(pending_.front());
      pending_.pop_front();
      if (auto outcome = handle(event)) {
        flush();
        return *outcome;
      }
    }
  }

  // Writes what was shown and not yet written.
  void flush() {
    if (unwritten_.empty()) return;
    out_.write(unwritten_);
    guard_.wrote(unwritten_);
    unwritten_.clear();
  }

  int exit_code() const { return exit_code_; }
  // Before the terminal is given back.
  void stop_keys() {
    if (keys_) keys_->stop();
  }

 private:
  // Drops, among the first `count` pending events, the snapshots that do
  // not list this session.
  void forget_snapshots_without_session(std::size_t count) {
    std::deque<Event> kept;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (i < count) {
        if (const auto* message = std::get_if<Event::Message>(&pending_[i].what);
            message != nullptr && message->value.is_object() &&
            text_member(message->value, "type") == "snapshot" && !lists_session(message->value)) {
          continue;
        }
      }
      kept.push_back(std::move(pending_[i]));
    }
    pending_.swap(kept);
  }

  bool lists_session(const json& snapshot_message) const {
    auto snapshot = snapshot_message.find("snapshot");
    if (snapshot == snapshot_message.end() || !snapshot->is_object()) return true;
    auto sessions = snapshot->find("sessions");
    if (sessions == snapshot->end() || !sessions->is_array()) return true;
    for (const json& session : *sessions) {
      if (session.is_object() && text_member(session, "id") == id_) return true;
    }
    return false;
  }

  std::optional<Outcome> handle(Event& event) {
    if (auto* output = std::get_if<Event::Output>(&event.what)) {
      if (output->session_id != id_) return std::nullopt;
      return on_output(output->offset, output->bytes);
    }
    if (auto* message = std::get_if<Event::Message>(&event.what)) return on_message(message->value);
    if (std::holds_alternative<Event::Closed>(event.what)) {
      if (event.source != conn_.serial()) return std::nullopt;
      return reconnect();
    }
    if (auto* keys = std::get_if<Event::Keys>(&event.what)) return on_keys(keys->bytes);
    const auto signal = std::get<Event::Signaled>(event.what).signal;
    if (signal == tty::Signal::resize) {
      const auto [cols, rows] = tty::window_size();
      (void)conn_.send(
          {{"type", "session.resize"}, {"sessionId", id_}, {"cols", cols}, {"rows", rows}});
      return std::nullopt;
    }
    return signal == tty::Signal::hang_up ? Outcome::hung_up : Outcome::terminated;
  }

  std::optional<Outcome> on_message(const json& message) {
    if (!message.is_object()) return std::nullopt;
    const std::string_view type = text_member(message, "type");
    if (type == "snapshot") {
      auto snapshot = message.find("snapshot");
      if (snapshot == message.end() || !snapshot->is_object()) return std::nullopt;
      auto sessions = snapshot->find("sessions");
      if (sessions == snapshot->end() || !sessions->is_array()) return std::nullopt;
      for (const json& session : *sessions) {
        if (!session.is_object() || text_member(session, "id") != id_) continue;
        if (text_member(session, "status") != "exited") return std::nullopt;
        auto code = session.find("exitCode");
        exit_code_ = code == session.end() ? 0 : exit_code_of(*code);
        return Outcome::exited;
      }
      return Outcome::gone;
    }
    if (text_member(message, "sessionId") != id_) return std::nullopt;
    if (type == "local.detached") return Outcome::detached;
    if (type != "session.output") return std::nullopt;
    return on_output(offset_member(message, "offset").value_or(0), text_member(message, "data"));
  }

  // Output of this session, from a message or a frame.
  std::optional<Outcome> on_output(std::uint64_t offset, std::string_view data) {
    if (offset > std::numeric_limits<std::uint64_t>::max() - data.size()) return std::nullopt;
    const std::uint64_t end = offset + data.size();
    if (end <= written_end_) return std::nullopt;
    if (offset > written_end_) {
      // Output between the written end and this was never received.
      if (!attach()) return reconnect();
      return std::nullopt;
    }
    show(data.substr(static_cast<std::size_t>(written_end_ - offset)));
    written_end_ = end;
    return std::nullopt;
  }

  std::optional<Outcome> on_keys(std::string_view bytes) {
    const keys::Decoded decoded = keys::decode(bytes, pending_prefix_);
    if (!read_only_) send_input(decoded.input);
    switch (decoded.action) {
      case keys::Action::none:
        return std::nullopt;
      case keys::Action::detach:
        leave("local.detach");
        return Outcome::detached;
      case keys::Action::send:
        return leave("local.send") ? Outcome::sent : Outcome::detached;
    }
    return std::nullopt;
  }

  void send_input(std::string_view bytes) {
    input_carry_ += bytes;
    const std::size_t length = sendable_length(input_carry_);
    std::string text;
    codec::utf8::append_lossy(text, std::string_view(input_carry_).substr(0, length));
    input_carry_.erase(0, length);
    if (text.empty()) return;
    send_text(std::move(text));
  }

  // Input the connection refused goes again once the session is attached
  // anew. A host that cuts off a client fallen behind closes the connection
  // before the client has read all it was sent, so keys typed meanwhile meet
  // a closed connection; among them, the Ctrl+C that would stop the flood.
  void send_text(std::string text) {
    const auto [cols, rows] = tty::window_size();
    const bool sent = static_cast<bool>(conn_.send({{"type", "session.input"},
                                                    {"sessionId", id_},
                                                    {"data", text},
                                                    {"cols", cols},
                                                    {"rows", rows}}));
    if (!sent && unsent_.size() + text.size() <= unsent_limit) unsent_ += text;
  }

  // True only for a send that the host answered without error.
  bool leave(std::string_view type) {
    auto answer = conn_.request({{"type", type}, {"sessionId", id_}, {"all", false}},
                                *events_.queue, conn::request_limit, pending_);
    return type == "local.send" && static_cast<bool>(answer);
  }

  // The connection ended: connect again until the host is back or the
  // window has passed. A terminate or hang-up meanwhile ends the session.
  std::optional<Outcome> reconnect() {
    flush();
    const auto deadline = Clock::now() + reconnect_window;
    for (;;) {
      if (Clock::now() >= deadline) return Outcome::host_gone;
      auto batch = events_.queue->wait_take(Clock::now() + reconnect_pause);
      for (Event& event : batch.items) {
        if (auto* signaled = std::get_if<Event::Signaled>(&event.what);
            signaled && signaled->signal != tty::Signal::resize) {
          return signaled->signal == tty::Signal::hang_up ? Outcome::hung_up : Outcome::terminated;
        }
        pending_.push_back(std::move(event));
      }
      auto connected = conn::Conn::connect(events_.sender);
      if (!connected || !*connected) {
        if (Clock::now() < deadline)
          std::this_thread::sleep_until(std::min(deadline, Clock::now() + reconnect_pause));
        continue;
      }
      conn::Conn next = std::move(**connected);
      const char* program = std::getenv("TERM_PROGRAM");
      json hello = {{"type", "local.hello"},
                    {"terminal", program ? json(program) : json(nullptr)},
                    {terminal_socket::raw_output_key, terminal_socket::raw_output_version}};
      if (!next.request(std::move(hello), *events_.queue, conn::request_limit, pending_)) continue;
      if (created_here_) {
        (void)next.request({{"type", "local.bind"}, {"sessionId", id_}}, *events_.queue,
                           conn::request_limit, pending_);
      }
      std::swap(conn_, next);
      if (attach()) {
        if (!unsent_.empty()) send_text(std::exchange(unsent_, std::string()));
        return std::nullopt;
      }
      std::swap(conn_, next);
    }
  }

  // Output that came in one after another is written in one go, up to a
  // block: the user's terminal is given fewer, larger writes.
  void show(std::string_view bytes) {
    if (bytes.empty()) return;
    filter_.filter(bytes, unwritten_);
    if (unwritten_.size() >= write_block) flush();
  }

  conn::Conn conn_;
  SessionQueue events_;
  std::string id_;
  bool read_only_;
  bool created_here_;
  CliOutput& out_;
  TerminalGuard& guard_;
  std::uint64_t written_end_ = 0;
  std::optional<std::string> stream_id_;
  std::optional<std::string> pending_prefix_;
  std::string input_carry_;
  std::string unsent_;  // input the last connection refused
  OscMarkerFilter filter_;
  std::string unwritten_;
  std::deque<Event> pending_;
  Clock::time_point last_ping_;
  int exit_code_ = 0;
  std::optional<session::KeyReader> keys_;
};

std::string short_id(const std::string& id) {
  return id.substr(0, 8);
}

}  // namespace

std::size_t sendable_length(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t left = text.size() - at;
    if (const std::size_t length = codec::utf8::sequence_length(bytes + at, left); length > 0) {
      at += length;
      continue;
    }
    const std::size_t invalid = codec::utf8::invalid_length(bytes + at, left);
    // A character cut off at the end waits for the read that completes it;
    // a byte that begins none goes at once.
    const bool lead = bytes[at] >= 0xC2 && bytes[at] <= 0xF4;
    if (lead && invalid == left && left < 4) return at;
    at += invalid;
  }
  return at;
}

int exit_code_of(const json& code) {
  constexpr auto int_max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (code.is_number_unsigned()) {
    const auto value = code.get<std::uint64_t>();
    if (value <= int_max) return static_cast<int>(value);
    return value <= i64_max ? 1 : 0;
  }
  if (code.is_number_integer()) {
    const auto value = code.get<std::int64_t>();
    if (value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<int>(value);
    }
    return 1;
  }
  return 0;
}

namespace session {

KeyReader::KeyReader(conn::EventSender events) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the key reader");
  stop_read_ = ends[0];
  stop_write_ = ends[1];
  thread_ = std::thread(debug::with_thread_tag("attach-keys", [this, events = std::move(events)] {
    platform::posix::name_this_thread("attach-keys");
    char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        events.push(Event{Event::Signaled{tty::Signal::hang_up}, 1});
        return;
      }
      const auto pushed =
          events.push(Event{Event::Keys{std::string(buffer, static_cast<std::size_t>(got))},
                            static_cast<std::size_t>(got)});
      if (pushed == conn::EventQueue::Pushed::closed) return;
    }
  }));
}

KeyReader::~KeyReader() {
  stop();
  ::close(stop_read_);
  ::close(stop_write_);
}

void KeyReader::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  (void)!::write(stop_write_, &byte, 1);
  thread_.join();
}

}  // namespace session

base::Result<int> attach_session_loop(AttachInputs inputs, CliOutput& out) {
  if (!tty::is_terminal()) return base::fail("attach needs a terminal to run in");
  ::mallopt(M_TRIM_THRESHOLD, kept_free_memory);
  auto saved = tty::raw_mode();
  if (!saved) return base::fail("raw mode: " + saved.error());
  const std::string id8 = short_id(inputs.session_id);
  auto queue = inputs.events.queue;
  TerminalGuard guard(*saved);
  Session session(std::move(inputs), out, guard);
  if (auto attached = session.attach(); !attached) {
    guard.leave(false);
    return std::move(attached).take_error();
  }
  Outcome outcome = Outcome::host_gone;
  try {
    outcome = session.run();
  } catch (const std::exception& failure) {
    session.flush();
    session.stop_keys();
    queue->close();
    guard.leave(true);
    return base::fail(std::string("the attach session failed: ") + failure.what());
  }
  session.stop_keys();
  queue->close();
  // A terminal that hung up, or whose input ended, is gone: nothing to reset.
  guard.leave(outcome != Outcome::hung_up);
  switch (outcome) {
    case Outcome::detached:
      out.write_error("\r\n[detached from " + id8 + ": `quorvane attach " + id8 +
                      "` to come back]\n");
      return 0;
    case Outcome::sent:
      out.write_error("\r\n[" + id8 + " is in Quorvane now]\n");
      return 0;
    case Outcome::exited:
      return session.exit_code();
    case Outcome::gone:
      return 0;
    case Outcome::terminated:
    case Outcome::hung_up:
      return 129;
    case Outcome::host_gone:
      out.write_error("\r\n[the host went away]\n");
      return 1;
  }
  return 1;
}

}  // namespace cli::attach
