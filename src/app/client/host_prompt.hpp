// The application's record of its host situation while it has none: the
// state the windows show ("connecting", "lost", "missing", "hostOlder",
// "starting", "connected"), the client.json choice not to be asked, and the
// wake-up that the page's "start_host" gives a session loop waiting for the
// user's answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace client {

inline constexpr const char* client_settings_file = "client.json";

// dontAsk of a client.json text; false when it does not read.
bool dont_ask_from_text(std::string_view text);
// client.json's dontAsk; false when the folder, the file or its text is missing or unreadable.
bool read_dont_ask(const std::optional<std::filesystem::path>& local_dir);
// Writes {"dontAsk": true}, pretty, creating the folder.
base::Result<void> save_dont_ask(const std::optional<std::filesystem::path>& local_dir);

class HostPrompt {
 public:
  // `emit` sends "host-connection" to every window; `local_dir` gives the
  // folder of client.json, read afresh each time.
  using Emit = std::function<void(const nlohmann::json& value)>;
  using LocalDir = std::function<std::optional<std::filesystem::path>()>;
  HostPrompt(Emit emit, LocalDir local_dir);

  // Stores {state, dontAsk} and emits it (after releasing the lock).
  void set(const std::string& state);
  nlohmann::json current();

  // The command "start_host": saves dontAsk when asked to, then wakes the
  // loop only when it is asking, so a press while nobody waits leaves no
  // wake-up behind for a later question.
  void start_host(bool dont_ask);

  // The session loop's side: true at once when the user chose not to be
  // asked; otherwise `show` (the waiting window), the state, then waits
  // for "start_host" (or `stop`). Gives false when stopped.
  bool wait_for_user(const std::string& state, const std::function<void()>& show);
  void stop();

  bool asking() const { return asking_.load(); }

 private:
  Emit emit_;
  LocalDir local_dir_;
  locks::Mutex<nlohmann::json> current_;
  std::atomic<bool> asking_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  bool stopped_ = false;
};

}  // namespace client
