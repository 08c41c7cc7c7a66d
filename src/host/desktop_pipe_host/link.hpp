// PipeLink: the host's link to the desktop application over the desktop
// pipe. It holds the current client (the one accepted connection) and turns
// every call of Core into a frame queued on that connection; with no
// application attached every send is dropped. It also decides, under its
// client lock, whether a new application may attach, so two applications
// that say hello at once cannot both be accepted.
//
// Every operation may be called from any thread. `open_window` and
// `leaving` block their caller (up to the open limit and 1 s) and must not
// be called on a runtime worker thread: the connection task that delivers
// the outcome may be queued behind the caller there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/desktop_link.hpp"
#include "host/desktop_pipe_host/outgoing.hpp"
#include "shared/base/clock.hpp"
#include "shared/build_id/build_id.hpp"
#include "shared/desktop_pipe/hello.hpp"
#include "shared/desktop_pipe/messages_fwd.hpp"
#include "shared/desktop_pipe/open_outcome.hpp"
#include "shared/desktop_pipe/welcome.hpp"
#include "shared/desktop_pipe/window_records.hpp"

namespace desktop_pipe::link {

// How long the host waits for the application to build a window.
inline constexpr std::chrono::seconds open_limit{15};
// How long a departing host waits for its "leaving" to be written.
inline constexpr std::chrono::seconds leaving_limit{1};

// The current desktop connection.
struct Client {
  OutgoingQueue::Producer outgoing;
  std::set<std::string> labels;
  std::uint64_t connection = 0;
  std::uint32_t pid = 0;
  // Output left out while the application was behind, by window label and
  // session: the offset the last of it ended at.
  std::map<std::pair<std::string, std::string>, std::uint64_t> left_out;
  // A frame is queued behind the backlog that tells, once written, that the
  // application caught up.
  bool catching_up = false;
  // Bytes of sessions' output queued and not yet written. Replies are not
  // counted: output queued behind a replay it continues must reach the page,
  // or the page finds a gap and attaches again for nothing.
  std::shared_ptr<std::atomic<std::size_t>> output_behind =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// What a hello came to: the welcome to write and, when it accepts, the
// consumer of the queue the application now receives through (its writer
// starts once the welcome is written, so the welcome is the first frame).
struct Admission {
  Welcome welcome;
  OutgoingQueue::Consumer consumer;
  // The connection's own producer, for the replies to its calls.
  OutgoingQueue::Producer replies;
};

// The welcome for a hello: protocol 1, the host's build and pid, the bundle
// identifier and the crash-reports switch; refused for another identifier,
// another build (version or stamp), or when `connected`.
Welcome welcome_for(const Hello& hello, bool connected, const build_id::BuildId& build,
                    bool crash_reports);

class PipeLink final : public core::DesktopLink, public std::enable_shared_from_this<PipeLink> {
 public:
  struct Options {
    // The host's exit request (the main loop's end).
    std::function<void()> on_exit;
    // Starts the desktop application (held off between launches).
    std::function<void(std::optional<std::string>)> launch;
    // The clock the open limit runs on.
    std::shared_ptr<base::Clock> clock = base::system_clock();
    // The process-wide crash-reports switch, for the welcome.
    std::function<bool()> crash_reports;
    // The bound of each connection's queue.
    std::size_t queue_limit = queued_bytes_limit;
    // Past this backlog, sessions' output is left out (see emit_data).
    std::size_t behind_limit = behind_bytes_limit;
  };

  explicit PipeLink(Options options);

  // The transport's side.

  // Decides and attaches in one step under the client lock: the welcome
  // for the hello, and when it accepts, the new client holding the window
  // labels of the hello (replacing none: an attached client makes it busy).
  Admission admit(const Hello& hello, std::uint64_t connection, std::uint32_t pid,
                  const build_id::BuildId& build);
  // Makes the connection the current client, dropping any earlier one.
  void attach(std::uint64_t connection, std::uint32_t pid, OutgoingQueue::Producer outgoing,
              std::set<std::string> labels);
  // The connection ended: when it is the current client, it is cleared,
  // every pending open fails with "the desktop went away", and its labels
  // are returned.
  std::optional<std::vector<std::string>> detach(std::uint64_t connection);
  bool has_left() const;
  // Tells the application once per process that the host goes ("handoff"
  // or "exit"), and waits up to leaving_limit for the frame to be written.
  void leaving(std::string_view reason);
  // Queues a message on the current client; false when none takes it.
  bool send(const HostMsg& message);
  // The application's answer to an open request.
  void opened(const client_msg::Opened& message);
  // The application closed a window.
  void window_closed(const std::string& label);
  // The current client's connection number, for tests and logs.
  std::optional<std::uint64_t> current_connection() const;

  // core::DesktopLink.
  bool connected() const override;
  std::vector<std::string> window_labels() const override;
  bool has_window(std::string_view label) const override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override;
  // While the application has more than the behind limit waiting, the
  // output is left out rather than queued, and a frame behind the backlog
  // marks where the application will have caught up. Then every window that
  // missed output gets an empty data frame at the offset its session's
  // output reached: its page finds the gap and attaches again from what it
  // has. So a flood costs the host a bounded queue and the user a bounded
  // wait, and a quiet session after the flood still shows its last output.
  void emit_data(std::string_view label, std::string_view session_id, std::uint64_t offset,
                 std::string_view text) override;
  void emit_all(std::string_view event, const nlohmann::json& payload) override;
  base::Result<core::WindowOpened> open_window(const OpenWindow& request) override;
  base::Result<void> window(std::string_view label, const std::vector<WindowOp>& ops) override;
  void set_taskbar(std::string_view label, models::TaskbarState state,
                   std::uint32_t progress) override;
  void clear_taskbar(std::string_view label) override;
  void close_all_windows() override;
  void launch_client(std::optional<std::string> focus_session) override;
  bool post_ui(std::function<void()> task) override;
  void exit() override;
  void shutdown() override;

 private:
  bool queue(Outgoing item);
  // The frame queued behind a backlog was written (see emit_data).
  void caught_up(std::uint64_t connection);

  Options options_;
  std::mutex opening_;  // never held with client_
  std::map<std::uint64_t, std::promise<OpenOutcome>> pending_;
  mutable std::mutex leaving_mutex_;
  bool left_ = false;
  mutable std::mutex client_mutex_;
  std::optional<Client> client_;
  std::atomic<std::uint64_t> requests_{0};
};

}  // namespace desktop_pipe::link
