// host::start and what it builds: the claim, the state file, `Core` and the
// updater; and the steps of `Host::serve`. The background host's reconcile
// and one-time offer run on short-lived threads of their own
// ("service-reconcile", "service-offer"), since the service manager's
// answers may take seconds.
#include "host/host/host.hpp"

#include <chrono>
#include <thread>

#include "host/client_commands/intake.hpp"
#include "host/control_handler/new_handler.hpp"
#include "host/core/core_options.hpp"
#include "host/core/overlay/overlay.hpp"
#include "host/host/client_host.hpp"
#include "host/host/core_ops.hpp"
#include "host/host/local_host.hpp"
#include "host/host/start_line.hpp"
#include "host/host/startup_files.hpp"
#include "host/remote/heap_return.hpp"
#include "host/remote/start.hpp"
#include "host/rt/rt.hpp"
#include "host/updater/replacement.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/paths/paths.hpp"
#include "shared/service/service.hpp"
#include "shared/store/desktop_store.hpp"

namespace host {
namespace {

constexpr const char* private_dir_advice =
    "; remove it, or set XDG_RUNTIME_DIR to a folder only this user can open, then start the "
    "host again";

// What the updater asks of the host.
class UpdaterCalls final : public updater::UpdaterHost {
 public:
  // The desktop link has no event channel for the status yet.
  void emit_all(std::string_view, const nlohmann::json&) override {}
  base::Result<void> start_replacement(const std::filesystem::path& exe) override {
    return updater::spawn_replacement(exe, debug::run_mode() == debug::RunMode::headless);
  }
};

}  // namespace

Host::Host(std::shared_ptr<core::Core> core, std::shared_ptr<updater::Updater> updater,
           std::optional<control::Claim> claim, bool service_run, std::optional<DataLock> data_lock)
    : core_(std::move(core)),
      updater_(std::move(updater)),
      claim_(std::move(claim)),
      service_run_(service_run),
      data_lock_(std::move(data_lock)) {}

void exit_by_user(core::Core& core) {
  core.mark_user_exit();
  core.set_exiting();
  core.shutdown();
  core.link().exit();
}

void Host::exit_by_user() const {
  host::exit_by_user(*core_);
}

base::Result<void> Host::serve() {
  if (auto initialized = core_->initialize(); !initialized) return initialized;
  // The first session asks whether the keeper runs this build, which reads
  // and digests this executable once per process: done now, rather than
  // while a user waits for a terminal.
  rt::spawn_blocking([] { (void)host_files::own_host_exe(); });
  start_remote_access();
  start_terminal_socket();
  refresh_startup_files();
  start_connectivity_monitor();
  start_updater();
  start_control_thread();
  reconcile_background_host();
  if (!service_run_) offer_background_host();
  return {};
}

void Host::start_remote_access() {
  rt::spawn_blocking([core = core_] { remote::start(client_host(core)); });
  // Memory a spike of clients or output leaves in the allocator goes back
  // to the system once its owners are gone.
  remote::start_heap_return();
}
void Host::start_terminal_socket() {
  terminal_socket_ = local_clients::start(local_host(core_));
}
void Host::start_connectivity_monitor() {
  core_->overlay().start_connectivity_monitor();
}

void Host::start_updater() {
  // An install that a crash interrupted left its staging folder (and maybe
  // the app it replaced) beside this one: gone before the first check.
  rt::spawn_blocking([updater = updater_] {
    updater::remove_leftovers(*updater);
    updater::start(updater);
  });
}

void Host::reconcile_background_host() {
  // The service-run host is the unit itself: mending it from inside would
  // stop this very process.
  if (service_run_) return;
  // The manager's calls take a while; start-up does not wait for them.
  std::thread(debug::with_thread_tag("service-reconcile", [] {
    const auto context = service::Context::system(false);
    const auto done = service::reconcile_background_host(context);
    using Kind = service::Reconciled::Kind;
    if (done.kind == Kind::pointed) {
      debug::log("service", "pointed the background host at " + context.host_exe->string());
    } else if (done.kind == Kind::failed) {
      debug::log("service", "could not update the background host: " + done.error);
    } else if (done.kind == Kind::booted_out) {
      debug::log("service", "booted out the background host, whose unit file is gone");
    }
  })).detach();
}

void Host::offer_background_host() {
  std::thread(debug::with_thread_tag("service-offer", [] {
    if (service::offer_once_in_background(service::Context::system(false))) {
      debug::log("service", "the background host is on; the service manager's host takes over");
    }
  })).detach();
}

void Host::start_control_thread() {
  if (!claim_) return;
  auto ops = std::make_shared<CoreOps>(core_, updater_, std::chrono::system_clock::now(),
                                       service_run_, terminal_socket_.input_stopper());
  control_ = spawn_control_thread(std::move(*claim_), control_handler::new_handler(std::move(ops)));
  claim_.reset();
}

std::variant<std::shared_ptr<Host>, StartError> start(std::shared_ptr<core::DesktopLink> link,
                                                      Args args) {
  const StartKind kind = start_kind(args);
  // Without its private folder a host has no socket and no keeper: nobody
  // could reach it, so it leaves and says what would let the next one in.
  if (auto dir = ipc::unix::private_dir(); !dir) {
    debug::log("ownership", dir.error());
    return StartError{false, dir.error() + private_dir_advice};
  }
  auto claimed = claim_for_start(kind);
  if (auto* error = std::get_if<StartError>(&claimed)) return std::move(*error);
  auto claim = std::get<std::optional<control::Claim>>(std::move(claimed));
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return StartError{false, "could not find the app data directory"};
  auto locked = take_data_lock(*data_dir);
  if (auto* held = std::get_if<DataFolderHeld>(&locked)) {
    debug::log("ownership", data_folder_held_text(*held, *data_dir));
    return StartError{false, data_folder_held_text(*held, *data_dir)};
  }
  if (auto* error = std::get_if<base::Error>(&locked)) return StartError{false, error->message};
  auto store = store::DesktopStore::load(*data_dir / paths::state_file_name);
  if (!store) return StartError{false, store.error()};
  log_start_line(*data_dir, args);
  core::CoreOptions options;
  options.client_intake = client_commands::handle_client_raw;
  auto core = core::Core::create(std::move(link), std::move(*store), std::move(options));
  if (!core) return StartError{false, core.error()};
  auto updater = updater::Updater::create(std::make_shared<UpdaterCalls>());
  return std::make_shared<Host>(std::move(*core), std::move(updater), std::move(claim),
                                kind == StartKind::service, std::get<DataLock>(std::move(locked)));
}

}  // namespace host
