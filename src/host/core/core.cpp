// Core's fields, its construction and its ends.
#include "host/core/core.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>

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
#include "host/core/session.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/terminal_stream/terminal_stream.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/shells/shells.hpp"
#include "platform/appearance/appearance.hpp"
#include "shared/base64/base64.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/security/process.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {
std::mutex global_mutex;
std::weak_ptr<Core> global;
bool global_set = false;

// Looks every 10 ms whether `done` holds, until it does or `budget` is
// spent; what is left of it. Another thread's progress is awaited in real
// pauses, counted, so that no clock a test moves holds it up.
constexpr std::chrono::milliseconds look_pause{10};
template <typename Done>
std::chrono::milliseconds wait_until(Done done, std::chrono::milliseconds budget) {
  while (!done() && budget > std::chrono::milliseconds::zero()) {
    Clock::pause(look_pause);
    budget -= look_pause;
  }
  return budget;
}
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

Inner::Inner(store::DesktopStore stored)
    : held_store_(std::make_unique<store::DesktopStore>(std::move(stored))),
      held_windows_(std::make_unique<windows::WindowClients>()),
      store(*held_store_),
      sessions(std::make_unique<SessionMap>()),
      windows(*held_windows_) {}

Inner::~Inner() = default;

std::vector<std::string> Inner::ordered_session_ids() const {
  // Every snapshot walks this; a set keeps it linear in the sessions.
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> listed;
  ids.reserve(sessions->size());
  for (const auto& id : session_order) {
    if (sessions->count(id) && listed.insert(id).second) ids.push_back(id);
  }
  std::vector<const ManagedSession*> rest;
  for (const auto& [id, session] : *sessions) {
    if (!listed.count(id)) rest.push_back(&session);
  }
  std::sort(rest.begin(), rest.end(), [](const ManagedSession* a, const ManagedSession* b) {
    return std::tie(a->session.created_at, a->session.id) <
           std::tie(b->session.created_at, b->session.id);
  });
  for (const auto* session : rest) ids.push_back(session->session.id);
  return ids;
}

void Inner::pin_project(std::string id) {
  if (windows.pinned_project != id) {
    debug::log("headless", debug::format("pinned project {}", id));
  }
  windows.pinned_project = std::move(id);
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

void Core::shutdown() {
  stopping_.store(true);
  // The keeper's sessions end with the host unless they were handed off.
  std::shared_ptr<pty_client::PtyClient> client;
  std::swap(client, *keeper_.lock());
  std::optional<std::uint32_t> keeper_pid;
  if (client && !client->handing_off() && client->alive()) {
    keeper_pid = client->shut_down_keeper();
  }
  // The overlay node stops for good; the gate goes as it would at the
  // host's exit: its pipe closes and it leaves.
  overlay_->stop();
  remote_access_->stop_gate();
  // Every session out of the map, then killed and dropped without the lock.
  std::unordered_map<std::string, ManagedSession> sessions;
  {
    auto inner = state_->lock();
    std::swap(sessions, *inner->sessions);
    inner->session_order.clear();
  }
  for (auto& [id, session] : sessions) {
    if (session.killer) session.killer->kill();
  }
  const bool ended = !sessions.empty() && !(client && client->handing_off());
  sessions.clear();
  // A client showing one of the sessions is told that it is gone, while its
  // connection still stands: it would otherwise wait for a host to bring
  // the session back. Handed-off sessions live on for the next host.
  if (ended) broadcast();
  // Then every client is let go: its connection writes what it was sent and
  // closes, rather than waiting on a host that no longer answers.
  remote_clients_->close_all();
  link_->shutdown();
  if (client && client->handing_off()) {
    flush_handed_off(*client);
  } else if (client) {
    if (keeper_pid) {
      security::imp::wait_for_exit(static_cast<std::int32_t>(*keeper_pid), std::chrono::seconds(3));
    }
    host_files::remove_stale_copies(std::nullopt);
  }
  // A session's consumer ends once its reader does, which the keeper's end,
  // the hand-off's disconnect or the killed child brings. The process ends
  // soon after this returns: a consumer still closing its session then,
  // holding `Core`, would race the exit's teardown of what it uses.
  wait_until([this] { return session_consumers_.use_count() == 1; }, session_consumers_limit);
}

void Core::flush_handed_off(pty_client::PtyClient& client) {
  // The sessions live on in the keeper, and the process usually ends right
  // after this: the input the dropped sessions' writer threads still hold,
  // and every frame queued before it, must be written before the link
  // closes, or the next host finds the shells without what was typed.
  const auto left =
      wait_until([this] { return keeper_input_.use_count() == 1; }, handed_off_flush_limit);
  client.disconnect();
  wait_until([&client] { return !client.alive(); }, left);
}

std::function<base::Result<void>(std::string_view)> Core::keeper_write(
    std::shared_ptr<pty_client::HostedWriter> writer) {
  return [writer = std::move(writer),
          held = keeper_input_](std::string_view bytes) -> base::Result<void> {
    auto wrote = writer->write(bytes);
    if (!wrote) return std::move(wrote).take_error();
    return {};
  };
}

void Core::end_for_takeover() {
  set_exiting();
  shutdown();
  link_->exit();
}

}  // namespace core
