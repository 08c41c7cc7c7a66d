// One application per user: the first process serves an endpoint of the
// application's own ("quorvane-app", not the desktop pipe, whose lock is the
// host's); a later launch hands its arguments, working folder and activation
// token to it and ends. A process started to replace another (a relaunch)
// waits for the lock instead of handing off, and the relaunching process
// lets go of it before it starts its successor.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/ipc/unix.hpp"

namespace client {

inline constexpr const char* app_endpoint = "quorvane-app";

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token;  // XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID; may be empty
};

std::string encode_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_launch(std::string_view line);

class SingleInstance {
 public:
  using Handler = std::function<void(SecondLaunch)>;

  // What `claim` found.
  enum class Outcome { primary, handed_off, failed };

  // Serves the endpoint, or hands `launch` to the process that does. With
  // `wait_for_lock` (a relaunch), a held lock is waited for up to `limit`.
  Outcome claim(const SecondLaunch& launch, bool wait_for_lock, std::chrono::milliseconds limit,
                std::string endpoint = app_endpoint);

  // Starts answering later launches ("single-instance" thread).
  void serve(Handler handler);
  // Lets go of the endpoint (a relaunch, before starting the successor).
  void release();
  ~SingleInstance();

 private:
  std::optional<ipc::unix::Bound> bound_;
  std::thread thread_;
};

}  // namespace client
