// The host state behind "desktop state", and `Core::with_inner`, which takes
// it. Only Core's own files and the objects of its areas in this folder
// include this; everyone else goes through Core's operations (tests through
// tests/host/core/test_seam.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/core/core.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"

namespace models {
struct HostSnapshot;
struct PortBridgeStatus;
}  // namespace models

namespace store {
class DesktopStore;
}  // namespace store

namespace core {

namespace windows {
struct WindowClients;
}  // namespace windows

// The sessions by id (session.hpp). Held behind a pointer: most of the
// sources that take "desktop state" never touch a session, and the session's
// header (its scanners, history and queues) costs each of them as much to
// compile as the rest of this header.
using SessionMap = std::unordered_map<std::string, ManagedSession>;

struct Inner {
 private:
  // What `store` and `windows` refer to. Held on the heap, as the sessions
  // are, so that this header names their types and no more: a source that
  // takes "desktop state" includes the header of what it touches
  // (desktop_store.hpp, window_clients.hpp), and only that. Declared first:
  // they exist before the references bind.
  std::unique_ptr<store::DesktopStore> held_store_;
  std::unique_ptr<windows::WindowClients> held_windows_;

 public:
  explicit Inner(store::DesktopStore stored);
  ~Inner();
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  store::DesktopStore& store;
  // Projects that exist while a session or window needs them; never stored.
  std::unordered_map<std::string, models::Project> temporary_projects;
  // Project ids, persistent and temporary, in the user's order.
  std::vector<std::string> project_order;
  // ---- Sessions: the count of interactions stamped on tabs ----
  std::uint64_t interactions = 0;
  std::unique_ptr<SessionMap> sessions;    // never null
  std::vector<std::string> session_order;  // session ids in tab order
  // project id -> its remembered selected session.
  std::unordered_map<std::string, std::string> selected_sessions;
  std::vector<models::ShellProfile> profiles;  // found at start
  // Open pairing windows: one-time token -> expiry in Unix milliseconds.
  std::map<std::string, std::int64_t> pairing_grants;

  // The session order's ids that exist, then the other sessions by
  // createdAt, then id.
  std::vector<std::string> ordered_session_ids() const;
  void pin_project(std::string id);

  // ---- Windows and the state they are shown ----
  windows::WindowClients& windows;

  // The fields both snapshot builders share, from the online devices and
  // the port-bridge statuses copied before the lock was taken.
  models::HostSnapshot snapshot_fields(
      const std::set<std::string>& online,
      std::map<std::string, std::vector<models::PortBridgeStatus>> bridges) const;
  // Per remote viewer, the sessions it views, in tab order.
  std::map<std::string, std::vector<std::string>> viewing_session_ids() const;
};

template <class F>
auto Core::with_inner(F body) {
  auto inner = state_->lock();
  return body(*inner);
}

}  // namespace core
