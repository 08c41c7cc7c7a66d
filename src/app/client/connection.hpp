// The desktop application's one handle on the live desktop pipe. Calls
// become numbered "call" messages with a reply slot each; the host's "reply"
// completes the slot; a broken pipe fails every open slot with the text the
// session gives. It also keeps what the host tells in passing: why it is
// leaving, and which project each window shows (for the next Hello and the
// reopen file).
//
// Any thread. `live_` is held only for map and channel operations; no two of
// the three locks are ever held together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/locks/mutex.hpp"

namespace client {

inline constexpr const char* host_not_running = "The Quorvane host is not running.";

// A call's outcome: the host's JSON value or an error text.
using CallResult = std::variant<nlohmann::json, std::string>;

// One reply slot: filled once by the host's reply, the loss of the pipe or
// the failure of the send; the caller waits on it (or drops it).
class ReplySlot {
 public:
  void fill(CallResult result);
  // Waits without limit; a slot dropped unfilled never happens (set_down
  // fills every open one).
  CallResult wait();
  // Waits up to `limit`, looking every `poll`; none when nothing came.
  std::optional<CallResult> wait_for(std::chrono::milliseconds limit,
                                     std::chrono::milliseconds poll);
  // Called once with the result, on the thread that fills the slot (or at
  // once when it is filled already).
  void then(std::function<void(CallResult)> done);

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::optional<CallResult> result_;
  std::function<void(CallResult)> done_;
};

// Puts one framed message on the wire, in order; false when the writer has
// ended (the channel is closed).
using FrameSink = std::function<bool(std::string frame)>;

class Connection {
 public:
  // A new call with a reply slot, or the error text when no host is live.
  std::variant<std::shared_ptr<ReplySlot>, std::string> call(const std::string& label,
                                                             const std::string& op,
                                                             nlohmann::json args);
  // The same without an id: no reply. Whether it was put on the channel.
  bool notify(const std::string& label, const std::string& op, nlohmann::json args);
  bool send(const desktop_pipe::ClientMsg& message);
  // The host's reply to call `id`: the error when `err` is present, else `ok`.
  void complete(std::uint64_t id, CallResult result);

  void set_up(FrameSink writer);
  // Fails every open call with `reason`; gives the leaving note.
  std::optional<std::string> set_down(const std::string& reason);
  bool live();

  void note_leaving(std::string reason);
  void note_state(const std::string& label, const nlohmann::json& payload);
  std::optional<std::string> project_of(const std::string& label);
  void forget_window(const std::string& label);

 private:
  struct Live {
    FrameSink writer;
    std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending;
  };

  std::mutex live_mutex_;  // taken even after a holder failed
  std::optional<Live> live_;
  std::atomic<std::uint64_t> next_id_{0};
  locks::Mutex<std::optional<std::string>> leaving_{"leaving"};
  locks::Mutex<std::map<std::string, std::string>> projects_{"projects"};
};

// The process-wide crash-report switch, adopted from the host.
std::atomic<bool>& crash_reports_switch();

}  // namespace client
