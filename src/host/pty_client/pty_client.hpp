// The host's client of the terminal keeper: one per host process, over one
// framed connection (the link thread, link.hpp) on which every session's
// input, output, size changes and lifecycle messages travel. Callers use
// plain blocking methods and plain channels; only the link thread touches
// the socket.
//
// Shared by reference counting between Core, the link thread, every hosted
// session and the hand-off thread. The locks "routes", "pending" and "meta"
// are independent: no code path holds two of them.
//
// When the link breaks, every hosted session reads the end of its output,
// writes fail with "the terminal keeper is gone", and the client stays dead:
// Core replaces a client that is no longer alive the next time it needs one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "host/pty_client/channel.hpp"
#include "host/pty_client/hosted.hpp"
#include "host/pty_client/launch_from.hpp"
#include "host/pty_client/link.hpp"
#include "host/shells/shells.hpp"
#include "shared/base/result.hpp"
#include "shared/keeper_pipe/connect_error.hpp"
#include "shared/keeper_protocol/frame.hpp"
#include "shared/locks/mutex.hpp"

namespace pty_client {

// The oldest keeper protocol this host works with, and the first that reports
// size changes (so sessions get a resize hook).
inline constexpr std::uint32_t min_keeper_protocol = 1;
inline constexpr std::uint32_t resize_hook_protocol = 4;

// The spawn and adopt answers are waited for this long.
inline constexpr std::chrono::seconds answer_deadline{20};

// How long connect_or_launch waits for a keeper it started.
inline constexpr std::chrono::seconds launch_deadline{10};

class PtyClient : public std::enable_shared_from_this<PtyClient> {
 public:
  // The spawn answer: the child's process id (possibly unknown), or the
  // keeper's error text.
  using SpawnAnswer = std::variant<std::optional<std::uint32_t>, std::string>;

  // One session this host drives through the keeper.
  struct Route {
    Sender<HostOutput> output;
    std::optional<OnceSender<std::uint32_t>> exit;
    std::optional<OnceSender<Replay>> replay;  // while an adopted session waits for its replay
    grid_epochs::List grids;                   // the grid epochs that go with that replay
  };

  // Links to a running keeper (role "app"); never starts one.
  static std::variant<std::shared_ptr<PtyClient>, keeper_pipe::ConnectError> try_connect();

  // Links to a running keeper, or starts one from the runnable copy of this
  // build and links to it within 10 s. `crash_reports` is the host's
  // crash-report switch, handed to a keeper it starts.
  static base::Result<std::shared_ptr<PtyClient>> connect_or_launch(bool crash_reports);

  using LaunchFrom = pty_client::LaunchFrom;
  // The same, launching from what `launch_from` names; it is asked only when
  // no keeper runs. (Tests launch the real executable, not themselves.)
  static base::Result<std::shared_ptr<PtyClient>> connect_or_launch(
      bool crash_reports, const std::function<base::Result<LaunchFrom>()>& launch_from);

  // Queues a frame for the keeper; dropped once the link is gone. Never blocks.
  void send(const keeper_protocol::Frame& frame) const;
  void send_encoded(std::string frame) const;

  // Stores the action run (on a new thread) when the keeper asks this host to
  // hand off; a second call keeps the first.
  void on_handoff(std::function<void()> handler);

  // The welcome's fields. Reading them before the client is linked is a bug.
  const Link& link() const;
  std::uint32_t keeper_pid() const { return link().host_pid; }

  std::size_t route_count();

  // Sends shutdown with killAll and answers the keeper's process id; the
  // caller waits for that process to end.
  std::uint32_t shut_down_keeper();

  // True when nothing runs through this client and the keeper runs from
  // another build's copy than this one's (so it can be retired).
  bool idle_and_outdated();

  bool alive() const { return alive_.load(std::memory_order_acquire); }
  // True once the keeper asked for a hand-off or the host handed its
  // sessions over: the one flag HostedKiller and HostedMaster consult, so a
  // handed-off session is never killed or closed by this host.
  bool handing_off() const { return handing_off_.load(std::memory_order_acquire); }
  void mark_handed_off();

  // Ends the connection once the frames already queued are written, the way
  // this process's end would; the keeper keeps the sessions.
  void disconnect();

  // Starts session `id` in the keeper with `command` and waits up to 20 s
  // for its answer: "the terminal keeper is gone", "the terminal keeper did
  // not answer", or the keeper's own error text.
  base::Result<HostedPty> spawn(const std::string& id, const shells::Command& command, PtySize size,
                                const std::string& meta);

  // Takes over a session the keeper already holds; its replay arrives within
  // 20 s or the adopt fails with "the terminal keeper did not replay <id>".
  base::Result<std::pair<HostedPty, Replay>> adopt(const keeper_protocol::SessionInfo& info);

  // Keeps the keeper's copy of a session's meta text current: sends setMeta
  // only when the text changed.
  void set_meta(const std::string& id, const std::string& meta);

  // Removes a session's route and its cached meta.
  void forget(const std::string& id);

  // For tests: how long spawn and adopt wait for the keeper.
  void set_answer_deadline(std::chrono::milliseconds deadline) { answer_deadline_ = deadline; }

  PtyClient();

 private:
  void set_link(Link link);
  HostedPty open_route(const std::string& id, PtySize size, std::optional<std::uint32_t> pid,
                       std::optional<OnceSender<Replay>> replay);
  void on_frame(keeper_protocol::Frame&& frame);
  void on_link_end();

  locks::Mutex<std::unordered_map<std::string, Route>> routes_{"routes"};
  locks::Mutex<std::unordered_map<std::uint64_t, OnceSender<SpawnAnswer>>> pending_{"pending"};
  locks::Mutex<std::unordered_map<std::string, std::string>> metas_{"meta"};
  std::optional<Link> link_;
  std::atomic<bool> linked_{false};
  std::atomic<std::uint64_t> next_request_{1};
  std::mutex handoff_mutex_;
  std::function<void()> handoff_;
  std::atomic<bool> handing_off_{false};
  std::atomic<bool> alive_{true};
  std::chrono::milliseconds answer_deadline_ = answer_deadline;
};

}  // namespace pty_client
