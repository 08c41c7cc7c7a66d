// Keeping the keeper's copy of every session's metadata current, and handing
// every session to the keeper before this host leaves for an update or a
// replacing host.
#include <thread>

#include "host/core/desktop_link.hpp"
#include "host/core/hosted_meta.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/records/records.hpp"
#include "host/core/session.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace core {

namespace hosted {

std::vector<std::pair<std::string, std::string>> hosted_metas(const Inner& inner) {
  std::vector<std::pair<std::string, std::string>> metas;
  std::uint32_t index = 0;
  for (const auto& id : inner.ordered_session_ids()) {
    // Counted before the skips below, so the index is the place among all ordered sessions: of
    // three, if the second has no project, the others keep 0 and 2.
    const std::uint32_t tab = index++;
    const ManagedSession& session = inner.sessions->at(id);
    auto project = inner_state::project_by_id(inner, session.session.project_id);
    if (!project) continue;
    HostedMeta meta;
    meta.session = session.session;
    meta.project = std::move(*project);
    meta.look_here = session.attention;
    meta.tab_index = tab;
    auto selected = inner.selected_sessions.find(session.session.project_id);
    // Selection is kept per project, so sessions of different projects can be marked selected at
    // the same time.
    meta.selected = selected != inner.selected_sessions.end() && selected->second == id;
    if (session.launch.kind != LaunchState::Kind::plain) meta.launch = session.launch;
    std::string text = meta.encode();
    // A session whose metadata encodes to nothing is left out, so `sync_hosted_metas` sends
    // nothing for it.
    if (text.empty()) continue;
    metas.emplace_back(id, std::move(text));
  }
  return metas;
}

}  // namespace hosted

void Core::sync_hosted_metas(const std::shared_ptr<pty_client::PtyClient>& client) {
  std::vector<std::pair<std::string, std::string>> metas;
  {
    auto inner = state_->lock();
    metas = hosted::hosted_metas(*inner);
  }
  // The texts were built under the lock and are sent after its release, so the calls to the keeper
  // don't hold up other users of the state.
  for (const auto& [id, meta] : metas) client->set_meta(id, meta);
}

void Core::hand_off_for_update() {
  // The records first: should the keeper be lost during the hand-over, the
  // next host reopens what ran.
  records().save_session_records();
  auto client = keeper_client();
  // With no keeper client these steps are skipped, and the host still closes its windows and
  // leaves.
  if (client) {
    sync_hosted_metas(client);
    client->mark_handed_off();
    client->send(keeper_protocol::Control(keeper_protocol::control::HandoffReady{}));
  }
  debug::log("pty", "handing the sessions over for an update");
  link_->close_all_windows();
  // Set before the main loop is asked to end; the metadata thread sees it at its next wake and
  // stops.
  set_exiting();
  link_->exit();
}

void Core::spawn_hosted_meta_sync() {
  // The detached thread holds `Core` only weakly while it sleeps, so it doesn't keep it alive, and
  // shares ownership of the clock, which it still needs if `Core` goes away during the wait.
  std::thread(debug::with_thread_tag("pty-meta", [weak = weak_from_this(), clock = clock_] {
    for (;;) {
      clock->sleep_for(std::chrono::seconds(2));
      auto core = weak.lock();
      if (!core || core->exiting()) return;
      auto client = core->keeper_client();
      if (client && client->alive()) core->sync_hosted_metas(client);
    }
  })).detach();
}

}  // namespace core
