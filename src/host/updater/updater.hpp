// The host's updater: its status, published to every window on each change,
// the manifest of the last check that found a newer build, and the two long
// operations, check and install. One per host process, shared by reference
// counting between the host, the control and desktop operations and the
// periodic task.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/updater/changelog.hpp"
#include "host/updater/download.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/new_app_check.hpp"
#include "host/updater/update_key.hpp"
#include "host/updater/update_status.hpp"
#include "shared/base/clock.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace updater {

// What the updater needs of the host. The host core implements it; tests
// record the calls.
class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;
  // Sends a named event with its payload to every desktop window; never
  // fails towards the caller. Called with no updater lock held.
  virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;
  // Starts the new executable so that it takes the host over: a real host
  // calls spawn_replacement (replacement.hpp) with whether it runs headless.
  // Fails with the system's error text.
  virtual base::Result<void> start_replacement(const std::filesystem::path& exe) = 0;
};

// The manifest request, body included.
inline constexpr std::chrono::seconds kManifestTimeout{15};
// A manifest is a few hundred bytes with its notes; a larger body is not one.
inline constexpr std::size_t kMaxManifestBody = 1024 * 1024;

// The event every status change is published under.
inline constexpr std::string_view kStatusEvent = "update-status";

// What the updater takes from its build and its environment; the defaults
// are the running build's. Tests replace them.
struct UpdaterOptions {
  std::string version = QUORVANE_VERSION;
  std::uint64_t build = 0;  // updater::current_build() when made by create()
  std::string_view changelog = changelog::kText;
  std::string key_text = std::string(kUpdateKey);
  // The running executable; none for /proc/self/exe.
  std::optional<std::filesystem::path> executable;
  std::uint64_t max_archive = kMaxArchive;
  std::chrono::milliseconds download_timeout = kDownloadTimeout;
  std::chrono::milliseconds version_timeout = kVersionAnswerTimeout;
  // Extra trust anchors (PEM) for both requests; empty for the system's store.
  std::string ca_file;
};

// One of the six status changes (update_status.hpp).
using StatusChange = std::variant<change::BeginCheck, change::UpToDate, change::CheckFailed,
                                  change::NewerFound, change::BeginInstall, change::InstallFailed>;

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  // A fresh updater: "idle", the build's version and changelog section, no
  // manifest. With default options the build number is this build's.
  static std::shared_ptr<Updater> create(std::shared_ptr<UpdaterHost> host);
  static std::shared_ptr<Updater> create(std::shared_ptr<UpdaterHost> host, UpdaterOptions options);

  // A copy of the status; any thread.
  UpdateStatus status() const;

  // The manifest of the last check that found a newer build; any thread.
  std::optional<Manifest> offered() const;

  // Applies one change and publishes the new status as "update-status".
  void set(const StatusChange& change);

  // Fetches and verifies the manifest and records the outcome in the status
  // (and the manifest slot). On the async runtime; the blocking work runs on
  // its blocking pool.
  boost::asio::awaitable<void> check();
  // Installs the offered build, checking first unless the status is
  // "available"; on success the replacement has been started and the status
  // stays "installing". A second install while one runs ends at once.
  boost::asio::awaitable<void> install();

  // The executable an install replaces: the configured one, else this
  // process's own.
  base::Result<std::filesystem::path> executable() const;

  // The same, blocking the calling thread (never a runtime worker).
  void check_blocking();
  void install_blocking();

  Updater(std::shared_ptr<UpdaterHost> host, UpdaterOptions options);

 private:
  std::shared_ptr<UpdaterHost> host_;
  const UpdaterOptions options_;
  mutable locks::Mutex<UpdateStatus> status_;
  mutable locks::Mutex<std::optional<Manifest>> manifest_;
  // Two installs would share one staging folder.
  std::atomic<bool> installing_{false};
};

// Removes what an earlier update left beside the running app: the staging
// folder of an install that never finished (a crash, a power cut) and the
// app it replaced. Failures, and an executable that cannot be located, are
// ignored. Blocks; never on a runtime worker.
void remove_leftovers(const Updater& updater);

// The periodic task: 90 s after the call, removes the leftovers of an
// earlier update, then checks every 12 h for as long as the process runs.
// Its waits go by `clock` and are spent on the blocking pool, so a test's
// clock moves them.
inline constexpr std::chrono::seconds kFirstCheckDelay{90};
inline constexpr std::chrono::seconds kCheckInterval{43'200};
void start(std::shared_ptr<Updater> updater);
void start(std::shared_ptr<Updater> updater, std::shared_ptr<base::Clock> clock);

}  // namespace updater
