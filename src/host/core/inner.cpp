// Inner, the state behind "desktop state": its making and unmaking, and the
// questions of its own that every snapshot asks.
#include "host/core/inner.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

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

}  // namespace core
