// The updater's state, its check, its install and the periodic task.
#include "host/updater/updater.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/network/http_get.hpp"
#include "host/rt/rt.hpp"
#include "host/updater/build.hpp"
#include "host/updater/install.hpp"
#include "host/updater/install_tree.hpp"
#include "host/updater/manifest_url.hpp"
#include "shared/codec/codec.hpp"
#include "shared/host_files/host_files.hpp"

namespace updater {

namespace {

// Fetches and reads the manifest; the failures of steps "reach the server"
// to "read the manifest".
base::Result<Manifest, CheckError> fetch_manifest(const UpdaterOptions& options) {
  network::HttpGet request;
  request.url = manifest_url();
  request.headers = {"Cache-Control: no-cache"};
  request.timeout = kManifestTimeout;
  request.ca_file = options.ca_file;
  auto reply = network::get(request, kMaxManifestBody);
  if (!reply) return CheckError{"the update server could not be reached", reply.error()};
  // Anything outside 200 to 299 is refused before the body is looked at, so an error page is not
  // reported as a malformed manifest.
  if (reply->status < 200 || reply->status > 299) {
    return CheckError{"the update server returned HTTP " + std::to_string(reply->status), {}};
  }
  // Tested before parsing, so a cut-off body is reported as such and not as a JSON error.
  if (!reply->body_complete) {
    return CheckError{"the update manifest is malformed",
                      "the body did not arrive whole within 1 MiB and the time-out"};
  }
  auto manifest = manifest::read(reply->body);
  if (!manifest) return CheckError{"the update manifest is malformed", manifest.error()};
  return std::move(*manifest);
}

// Writes the message with its cause to stderr, while the status shown to the user gets less
// detail.
void report(std::string_view prefix, const CheckError& failure) {
  std::string line = std::string(prefix) + failure.describe() + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Updater::Updater(std::shared_ptr<UpdaterHost> host, UpdaterOptions options)
    : host_(std::move(host)),
      options_(std::move(options)),
      status_("update status", initial_status(options_.version, options_.changelog)),
      manifest_("update manifest") {}

// Fills in only the build; the other options keep the defaults of UpdaterOptions.
std::shared_ptr<Updater> Updater::create(std::shared_ptr<UpdaterHost> host) {
  UpdaterOptions options;
  options.build = current_build();
  return create(std::move(host), std::move(options));
}

std::shared_ptr<Updater> Updater::create(std::shared_ptr<UpdaterHost> host,
                                         UpdaterOptions options) {
  return std::make_shared<Updater>(std::move(host), std::move(options));
}

// A path given in the options wins over asking the system, which may fail.
base::Result<std::filesystem::path> Updater::executable() const {
  if (options_.executable) return *options_.executable;
  return host_files::current_exe();
}

// The copy is made while the lock is held, so the caller gets one consistent status that later
// changes do not touch.
UpdateStatus Updater::status() const {
  return *status_.lock();
}

std::optional<Manifest> Updater::offered() const {
  return *manifest_.lock();
}

// The one path by which the status changes after construction. The change and the copy happen
// under one lock; encoding and sending happen after it is released, so the host's emit_all does
// not run with the status locked.
void Updater::set(const StatusChange& change) {
  UpdateStatus copy;
  {
    auto status = status_.lock();
    // The alternative held by the variant selects the matching apply overload.
    std::visit([&](const auto& one) { apply(*status, one); }, change);
    copy = *status;
  }
  nlohmann::json payload;
  try {
    payload = codec::to_tree(copy);
  } catch (const std::exception&) {
    return;  // a status that cannot be written is not sent
  }
  host_->emit_all(kStatusEvent, payload);
}

// Fetches, verifies and compares, then leaves the status at available, current or error. It blocks
// on the network, so coroutines reach it through check().
void Updater::check_blocking() {
  set(change::BeginCheck{});
  auto fetched = fetch_manifest(options_);
  if (fetched) {
    auto verified = manifest::verify(*fetched, options_.key_text);
    // Folds a failed verification into the fetch result, so the branch below handles both kinds of
    // failure and an unverified manifest gets no further.
    if (!verified) fetched = std::move(verified).take_error();
  }
  if (!fetched) {
    report("Quorvane update check failed: ", fetched.error());
    set(change::CheckFailed{});
    return;
  }
  Manifest& manifest = *fetched;
  // The offered Release views the version text inside manifest, so the comparison must be finished
  // before the manifest is moved into storage below.
  if (manifest::is_newer(manifest::offered(manifest), Release{options_.version, options_.build})) {
    // Copies what the status needs while the manifest still holds it.
    change::NewerFound found{available_version(manifest, options_.version), manifest.notes};
    // Stored before the status says "available", so an install asked for on
    // seeing it finds the manifest.
    *manifest_.lock() = std::move(manifest);
    set(found);
  } else {
    // Drops an offer stored by an earlier check, so a later install does not pick it up.
    manifest_.lock()->reset();
    set(change::UpToDate{});
  }
}

void Updater::install_blocking() {
  // exchange sets the flag and returns its old value in one step, so of two simultaneous calls one
  // proceeds and the other returns at once without touching the status.
  if (installing_.exchange(true)) return;
  // Clears the flag on every way out, including the early return when nothing is offered and an
  // exception. Without it, one such exit would block all later installs.
  struct InstallRunning {
    std::atomic<bool>& flag;
    ~InstallRunning() { flag.store(false); }
  } running{installing_};

  // An install can be asked for before any check has found something, so one is run first unless
  // an offer is already showing.
  if (status().state != UpdateState::available) check_blocking();
  // Works on a copy, so a check running meanwhile can replace or clear the stored manifest without
  // disturbing this install.
  std::optional<Manifest> manifest = offered();
  if (!manifest) return;
  set(change::BeginInstall{});

  InstallPlan plan;
  plan.manifest = std::move(*manifest);
  plan.key_text = options_.key_text;
  plan.max_archive = options_.max_archive;
  plan.download_timeout = options_.download_timeout;
  plan.version_timeout = options_.version_timeout;
  plan.ca_file = options_.ca_file;
  // Captures the host's shared pointer by value, so the callback keeps the host alive and does not
  // depend on this object.
  plan.start_replacement = [host = host_](const std::filesystem::path& exe) {
    return host->start_replacement(exe);
  };
  base::Result<void, CheckError> installed;
  // A failure to locate the executable is put into the same result as a failed install, so both
  // are logged and shown by the code below.
  if (auto exe = executable()) {
    plan.executable = *exe;
    installed = install_update(plan);
  } else {
    installed = CheckError{"the running executable could not be located.", exe.error()};
  }
  if (!installed) {
    report("Quorvane update failed: ", installed.error());
    set(change::InstallFailed{installed.error().message});
  }
}

// Moves the blocking check off the coroutine's thread. The captured shared pointer keeps the
// updater alive until the job ends, and shared_from_this needs an updater owned by a shared_ptr,
// as create() makes it.
boost::asio::awaitable<void> Updater::check() {
  auto work = rt::spawn_blocking([self = shared_from_this()] { self->check_blocking(); });
  co_await std::move(work).join();
}

boost::asio::awaitable<void> Updater::install() {
  auto work = rt::spawn_blocking([self = shared_from_this()] { self->install_blocking(); });
  co_await std::move(work).join();
}

// When the executable cannot be located there is no install folder to look in, so the cleanup is
// skipped silently.
void remove_leftovers(const Updater& updater) {
  if (auto exe = updater.executable()) {
    install_tree::remove_leftovers(install_tree::running_app(*exe));
  }
}

namespace {

// Sleeps on a blocking worker so the waiting coroutine does not hold up its own thread. Going
// through the clock lets a caller supply its own notion of time.
boost::asio::awaitable<void> pause(std::shared_ptr<base::Clock> clock,
                                   std::chrono::milliseconds period) {
  auto wait = rt::spawn_blocking([clock, period] { clock->sleep_for(period); });
  co_await std::move(wait).join();
}

// Both pointers are taken by value, so the coroutine's frame owns them and they outlive start(),
// which returns without waiting.
boost::asio::awaitable<void> periodic(std::shared_ptr<Updater> updater,
                                      std::shared_ptr<base::Clock> clock) {
  co_await pause(clock, kFirstCheckDelay);
  auto cleanup = rt::spawn_blocking([updater] { remove_leftovers(*updater); });
  co_await std::move(cleanup).join();
  // Each pause starts after the check has ended, so periodic checks do not overlap and a slow one
  // pushes the next back. A failed check ends in the status, and the loop carries on.
  while (true) {
    co_await updater->check();
    co_await pause(clock, kCheckInterval);
  }
}

}  // namespace

// Uses the system clock; the overload below accepts another one.
void start(std::shared_ptr<Updater> updater) {
  start(std::move(updater), base::system_clock());
}

void start(std::shared_ptr<Updater> updater, std::shared_ptr<base::Clock> clock) {
  (void)rt::spawn(periodic(std::move(updater), std::move(clock)));
}

}  // namespace updater
