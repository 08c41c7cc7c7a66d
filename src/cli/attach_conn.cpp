#include "cli/attach_conn.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/fd.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/codec/value.hpp"
#include "shared/codec/value_tree.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/terminal_socket/endpoint.hpp"
#include "shared/terminal_socket/output_frame.hpp"

namespace cli::attach::conn {

using nlohmann::json;
using platform::posix::UniqueFd;

namespace {

// The longest line taken from the host: its largest texts are replays, and
// its own queue for one client never holds more than this.
constexpr std::size_t max_line = 64 * 1024 * 1024;
// A flood's output lines (or frames) are a batch of the host's each (8 KiB
// of output, and a line its escapes): a read takes several, and a line whole
// in it is read from there rather than copied first. As large as the host's
// writes of a client fallen behind (256 KiB of queued texts at a time), so
// that one read can take what one write put in the socket.
constexpr std::size_t read_buffer = 256 * 1024;
// The longest output frame taken: the host's output comes in chunks of a few
// KiB; this only bounds what a broken stream can make the reader hold.
constexpr std::uint32_t max_frame = 64 * 1024 * 1024;
// After a failed write, how long the reader has to bring the line a
// refusing host wrote before it closed: it is in the socket already.
constexpr std::chrono::milliseconds refusal_wait{2000};

// What the reader and the connection's owner share: whether the connection
// was let go on purpose (its reader then ends without reporting the end).
struct Abandon {
  std::atomic<bool> abandoned{false};
};

std::atomic<std::uint64_t> next_serial{1};

void read_lines(UniqueFd fd, EventSender events, std::shared_ptr<Abandon> abandon,
                std::uint64_t serial) {
  platform::posix::name_this_thread("attach-reader");
  terminal_socket::StreamReader reader(max_line, max_frame);
  std::string buffer(read_buffer, '\0');
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    while (!bytes.empty()) {
      bytes.remove_prefix(reader.put(bytes));
      using State = terminal_socket::StreamReader::State;
      if (reader.state() == State::failed) break;
      // Output waits for the user's terminal to take what came before, so
      // a program faster than the terminal is slowed down to it and every
      // byte is shown; the rest (answers, snapshots) never waits.
      EventQueue::Pushed pushed = EventQueue::Pushed::queued;
      if (reader.state() == State::output) {
        terminal_socket::Output output = reader.take_output();
        // Counted by its bytes, without the escapes its line would have:
        // the bound holds a few more of the host's batches than of lines.
        const std::size_t size = output.bytes.size() + output.session_id.size() + 1;
        pushed = events.push_within(Event{Event::Output{std::move(output.session_id), output.offset,
                                                        std::move(output.bytes)},
                                          size, serial},
                                    event_queue_bytes);
      } else if (reader.state() == State::line) {
        // The record codec reads the long texts of output in runs; the
        // tree's own parser goes a byte at a time.
        const std::string_view whole = reader.line();
        auto parsed = codec::parse(whole);
        if (!parsed) continue;
        Event event{Event::Message{codec::tree_of(std::move(*parsed))}, whole.size(), serial};
        const auto& message = std::get<Event::Message>(event.what).value;
        const bool output = message.is_object() && message.value("type", "") == "session.output";
        pushed = output ? events.push_within(std::move(event), event_queue_bytes)
                        : events.push(std::move(event));
      }
      if (pushed == EventQueue::Pushed::closed) return;
    }
    if (reader.state() == terminal_socket::StreamReader::State::failed) break;
  }
  fd.reset();
  if (!abandon->abandoned.load()) events.push(Event{Event::Closed{}, 1, serial});
}

}  // namespace

struct Conn::Shared {
  UniqueFd fd;
  std::mutex write_lock;
  std::atomic<std::uint64_t> counter{0};
  std::atomic<bool> refused{false};
  std::shared_ptr<Abandon> abandon = std::make_shared<Abandon>();
  std::uint64_t serial = next_serial.fetch_add(1);

  ~Shared() {
    abandon->abandoned.store(true);
    // Ends the reader's read: nobody listens to this connection any more.
    if (fd) ::shutdown(fd.get(), SHUT_RDWR);
  }
};

base::Result<std::optional<Conn>> Conn::connect(EventSender events) {
  auto outcome = ipc::unix::connect(terminal_socket::endpoint, std::chrono::steady_clock::now());
  if (std::holds_alternative<ipc::unix::NotServed>(outcome) ||
      std::holds_alternative<ipc::unix::TimedOut>(outcome)) {
    return std::optional<Conn>();
  }
  if (auto* error = std::get_if<base::Error>(&outcome)) return *error;
  auto shared = std::make_shared<Shared>();
  shared->fd = std::move(std::get<UniqueFd>(outcome));
  UniqueFd reader(::fcntl(shared->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return base::fail(std::strerror(errno));
  std::thread(debug::with_thread_tag("attach-reader", [fd = std::move(reader),
                                                       events = std::move(events),
                                                       abandon = shared->abandon,
                                                       serial = shared->serial]() mutable {
    read_lines(std::move(fd), std::move(events), std::move(abandon), serial);
  })).detach();
  return std::optional<Conn>(Conn(std::move(shared)));
}

std::uint64_t Conn::serial() const {
  return shared_->serial;
}

bool Conn::refused() const {
  return shared_->refused.load();
}

base::Result<void> Conn::send(const json& value) const {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  std::lock_guard lock(shared_->write_lock);
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t wrote = ::send(shared_->fd.get(), left.data(), left.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return base::fail(std::strerror(errno));
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

base::Result<json> Conn::request(json object, EventQueue& queue, std::chrono::milliseconds limit,
                                 std::deque<Event>& kept, std::size_t* before_answer) const {
  const std::size_t kept_at_start = kept.size();
  const std::string id = "cli-" + std::to_string(shared_->counter.fetch_add(1));
  object["requestId"] = id;
  // A write that failed may have met a host that refused the connection
  // and closed it: the line saying why is read before the failure counts.
  const base::Result<void> sent = send(object);
  const auto deadline =
      std::chrono::steady_clock::now() + (sent ? limit : std::min(limit, refusal_wait));
  const std::string closed_text = sent ? "the host closed the connection" : sent.error();
  for (;;) {
    EventQueue::Batch batch = queue.wait_take(deadline);
    if (batch.items.empty()) return base::fail(sent ? std::string(no_answer) : closed_text);
    std::optional<base::Result<json>> outcome;
    for (Event& event : batch.items) {
      if (outcome) {
        kept.push_back(std::move(event));
        continue;
      }
      if (std::holds_alternative<Event::Closed>(event.what) && event.source == shared_->serial) {
        outcome = base::fail(closed_text);
        kept.push_back(std::move(event));
        continue;
      }
      auto* message = std::get_if<Event::Message>(&event.what);
      if (message == nullptr || !message->value.is_object()) {
        kept.push_back(std::move(event));
        continue;
      }
      const json& value = message->value;
      auto answer_id = value.find("requestId");
      // A host that serves too many terminal connections says so once, for
      // no request, and closes: that is the answer to this one.
      const auto text_at = [&value](const char* key) {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      if (answer_id == value.end() && text_at("type") == "error" &&
          text_at("code") == "TOO_MANY_CLIENTS") {
        const std::string text = text_at("message");
        shared_->refused.store(true);
        outcome = base::fail(text.empty() ? std::string("the host refused the connection") : text);
        kept.push_back(std::move(event));
        continue;
      }
      if (answer_id == value.end() || *answer_id != id) {
        kept.push_back(std::move(event));
        continue;
      }
      if (before_answer != nullptr) *before_answer = kept.size() - kept_at_start;
      auto type = value.find("type");
      if (type != value.end() && *type == "error") {
        auto text = value.find("message");
        outcome = base::fail(text != value.end() && text->is_string() ? text->get<std::string>()
                                                                      : std::string("failed"));
      } else {
        outcome = std::move(message->value);
      }
    }
    if (outcome) return std::move(*outcome);
  }
}

}  // namespace cli::attach::conn
