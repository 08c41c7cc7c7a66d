// The application's one long-lived client of the host over the desktop pipe:
// finds the host, starts one when none runs (asking the user unless told not
// to), passes the build handshake, hands every host message to the window
// layer, and after a loss tells the windows, reconnects and reloads them. It
// ends the application itself when the host leaves for good, when no usable
// host can be had (a message, then quit) or when it must restart to match a
// newer host.
//
// It runs on a thread of its own ("client-session") with blocking sockets;
// one writer thread per live connection drains the Connection's channel.
// Every outside effect goes through `SessionHooks`, so tests drive the loop
// against a pipe peer of their own without a window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/client/connection.hpp"
#include "app/client/host_prompt.hpp"
#include "app/client/startup.hpp"
#include "shared/base/result.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"

namespace client {

inline constexpr const char* desktop_pipe_endpoint = "\\\\.\\pipe\\quorvane-ui-user";
inline constexpr const char* app_version = QUORVANE_VERSION;

struct HostOwnerSeen {
  bool same_session = false;
  bool legacy_ui = false;
};

// What the refusal of a Hello makes the application do.
struct RefusalDecision {
  enum class Kind { relaunch, replace_host, fail };
  Kind kind = Kind::fail;
  std::string message;  // with fail
};
RefusalDecision on_refusal(const std::optional<desktop_pipe::Refusal>& refusal,
                           bool relaunched_for_host);

struct SessionTimes {
  std::chrono::milliseconds first_round{1500};
  std::chrono::milliseconds started_round{60'000};
  std::chrono::milliseconds handoff_round{60'000};
  std::chrono::milliseconds loss_round{5000};
  std::chrono::milliseconds retry_pause{250};
  std::chrono::milliseconds welcome_wait{10'000};
  std::chrono::milliseconds lock_retry{1000};
};

// Bytes handed to pages and not yet evaluated above which the loop stops
// reading the pipe: a page parses output far slower than the pipe brings
// it, and the host's own bound only helps once nobody reads ahead of it.
inline constexpr std::uint64_t page_backlog_limit = 8u << 20;

struct SessionHooks {
  std::string endpoint = desktop_pipe_endpoint;
  std::function<std::vector<desktop_pipe::ClientWindow>()> windows;
  std::function<std::optional<HostOwnerSeen>()> find_host_owner;
  std::function<bool()> background_on;
  std::function<bool()> terminals_waiting;
  std::function<base::Result<void>(bool replace)> launch_host;
  std::function<void()> open_waiting_window;
  std::function<void(desktop_pipe::HostMsg)> handle;
  std::function<void(desktop_pipe::DataFrame)> data;
  std::function<void()> reload_all;
  std::function<std::uint64_t()> page_backlog;
  std::function<void()> quit;
  std::function<void(std::string message)> fail;
  std::function<void(bool for_host)> relaunch;
};

class Session {
 public:
  Session(std::shared_ptr<Connection> connection, std::shared_ptr<HostPrompt> prompt,
          std::shared_ptr<Startup> startup, SessionHooks hooks, SessionTimes times = {});
  ~Session();

  // Starts the thread "client-session".
  void start();
  // Ends the loop (the application is ending): the connection is shut.
  void stop();

  desktop_pipe::Hello hello(bool first, const std::vector<desktop_pipe::ReopenWindow>& reopen);

 private:
  struct Attempt;
  void run();
  Attempt attempt(bool first, const std::vector<desktop_pipe::ReopenWindow>& reopen);
  void serve_connection(int fd, bool first);
  bool start_host(bool replace);
  bool sleep_for(std::chrono::milliseconds time);

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<HostPrompt> prompt_;
  std::shared_ptr<Startup> startup_;
  SessionHooks hooks_;
  SessionTimes times_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> live_fd_{-1};
  std::thread thread_;
  bool replacing_ = false;
  bool started_ = false;
};

}  // namespace client
