// Core's making and unmaking, with each of its areas, and the process-wide
// reference to it. Its ends are in shutdown.cpp, Inner's own in inner.cpp.
#include "host/core/core.hpp"

#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

#include "host/core/account/account.hpp"
#include "host/core/awake/keep_awake.hpp"
#include "host/core/bridges/bridges.hpp"
#include "host/core/cli_clients/cli_clients.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/file_panel/file_panel.hpp"
#include "host/core/inner.hpp"
#include "host/core/launchers/launchers.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/overlay/overlay.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/preferences/preferences.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/core/records/records.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/terminal_stream/terminal_stream.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/windows.hpp"
#include "host/shells/shells.hpp"
#include "platform/appearance/appearance.hpp"
#include "shared/base64/base64.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {
std::mutex global_mutex;
std::weak_ptr<Core> global;
bool global_set = false;

}  // namespace

std::string random_token(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  return base64::encode_url(bytes);
}

void set_global_core(std::weak_ptr<Core> core) {
  std::lock_guard lock(global_mutex);
  if (global_set) return;
  global = std::move(core);
  global_set = true;
}

std::shared_ptr<Core> global_core() {
  std::lock_guard lock(global_mutex);
  return global.lock();
}

Core::Core(std::shared_ptr<DesktopLink> link, store::DesktopStore store, CoreOptions options)
    : link_(std::move(link)),
      state_(std::make_unique<locks::Mutex<Inner>>("desktop state", std::move(store))),
      clock_(options.clock ? options.clock : system_clock()),
      options_(std::make_unique<CoreOptions>(std::move(options))),
      bridges_(std::make_unique<bridges::Bridges>(*this)),
      keep_awake_(std::make_unique<awake::KeepAwake>(*this)),
      switches_(std::make_unique<switches::Switches>(*this)),
      remote_access_(std::make_unique<remote_access::RemoteAccess>(*this)),
      windows_(std::make_unique<windows::Windows>(*this, link_)) {
  // What the store stamps goes by the same clock as every rule.
  state_->lock()->store.use_clock(clock_);
  notices_ = std::make_unique<notices::Notices>(*this);
  account_ = std::make_unique<account::Account>(*this);
  pushes_ = std::make_unique<pushes::Pushes>(*this);
  projects_ = std::make_unique<projects::Projects>(*this);
  launchers_ = std::make_unique<launchers::Launchers>(*this);
  file_panel_ = std::make_unique<file_panel::FilePanel>();
  preferences_ = std::make_unique<preferences::Preferences>(*this);
  remote_clients_ = std::make_unique<remote_clients::RemoteClients>(*this);
  pairing_ = std::make_unique<pairing::Pairing>(*this);
  cli_clients_ = std::make_unique<cli_clients::CliClients>(*this);
  viewers_ = std::make_unique<viewers::Viewers>(*this);
  terminal_stream_ = std::make_unique<terminal_stream::TerminalStream>(*this);
  records_ = std::make_unique<records::Records>(*this);
  overlay_ = std::make_unique<overlay::Overlay>(*this);
}

base::Result<std::shared_ptr<Core>> Core::create(std::shared_ptr<DesktopLink> link,
                                                 store::DesktopStore store) {
  return create(std::move(link), std::move(store), CoreOptions{});
}

base::Result<std::shared_ptr<Core>> Core::create(std::shared_ptr<DesktopLink> link,
                                                 store::DesktopStore store, CoreOptions options) {
  // Sync debug: the environment or the stored switch.
  const auto& settings = store.state().settings;
  const bool sync = debug::sync_debug_from_env() || settings.sync_debug;
  debug::set_sync_debug(sync);
  if (sync) debug::start_sync_log("host session");
  // The switches read at start.
  const bool crash_reports = settings.crash_reports;
  const std::uint16_t lan_port = settings.port;
  // The shells of this computer.
  auto profiles = options.profiles ? *options.profiles : shells::available_profiles();
  if (!options.prefers_dark) {
    // Read here and then only by "theme-watch", one thread at a time.
    options.prefers_dark = [reader = std::make_shared<platform::appearance::Reader>()] {
      return reader->prefers_dark();
    };
  }
  auto core = std::make_shared<Core>(std::move(link), std::move(store), std::move(options));
  {
    auto inner = core->state_->lock();
    inner->profiles = std::move(profiles);
    inner->project_order = inner->store.state().project_order;
  }
  // The gate's secret and its companion.
  core->remote_access_->make_gate_companion(lan_port);
  // The keep-awake switches, and the thread that acts on the wishes: it
  // sleeps until a wish or a switch changes, so it runs even where the
  // periodic sweeps that feed it do not. The dark-mode flag starts from the desktop's setting
  // and is kept by "theme-watch".
  core->keep_awake_->allowed.store(settings.keep_device_awake);
  core->keep_awake_->screen.store(settings.keep_screen_on);
  core->system_dark_.store(core->options_->prefers_dark());
  core->crash_reports_.store(crash_reports);
  set_global_core(core);
  core->keep_awake_->start(core->clock_, core->options_->keep_awake_power);
  // The periodic threads: "presence", "bridges", "vp-watch", "act-watch",
  // "theme-watch" and "notice-watch"; then the push worker.
  if (core->options_->sweeps) {
    core->spawn_sweeps();
    if (core->options_->notice_watch) core->notices_->spawn_notice_watchdog();
  }
  core->pushes_->spawn_push_worker();
  if (sync) core->start_sync_debug_threads();
  return core;
}

Core::~Core() {
  // The push worker goes first, as it may be posting a push (see
  // pushes::Pushes).
  pushes_.reset();
}

std::shared_ptr<pty_client::PtyClient> Core::keeper_client() {
  return *keeper_.lock();
}

}  // namespace core
