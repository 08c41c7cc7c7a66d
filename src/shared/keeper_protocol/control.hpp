// The keeper protocol's control messages: 22 records, written as one JSON
// object whose first key "t" is the message's tag and whose further keys
// follow in the order given here. Optional values are written as null and
// read as none when null or absent; keys a message does not define are
// skipped on reading.
//
// Usable without the keeper itself: the host's link, the replace run mode and
// the command line link this module only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shared/grid_epochs/grid_epochs.hpp"

namespace keeper_protocol {

// Both ends announce this version (the host in hello, the keeper in welcome).
inline constexpr std::uint32_t protocol_version = 6;
// From this version on, the application says how much of each session's
// output it has taken in (`Consumed`), and the keeper reads a session's
// terminal only while little of it is outstanding.
inline constexpr std::uint32_t consumed_protocol = 6;

// Who connects: the host's link drives sessions ("app"); a replacing
// application or the command line only asks for a hand-off or a refresh
// ("replace").
enum class Role : std::uint8_t { app, replace };

// One session as the keeper announces it in welcome.
struct SessionInfo {
  std::string id;
  std::optional<std::uint32_t> pid;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string meta;  // opaque to the keeper: the host's record of the session
  std::optional<std::uint32_t> exited;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

namespace control {

// Client to keeper, the first frame of every connection. `relaunch` holds
// the start arguments the keeper uses when it must start the client again.
struct Hello {
  std::uint32_t protocol = protocol_version;
  Role role = Role::app;
  std::uint32_t pid = 0;
  std::string exe;
  std::vector<std::string> relaunch;
  friend bool operator==(const Hello&, const Hello&) = default;
};
// Keeper to client: the answer to an admitted hello. `app_pid` names the
// application attached before this connection was admitted.
struct Welcome {
  std::uint32_t protocol = protocol_version;
  std::uint32_t host_pid = 0;
  std::string host_exe;
  std::optional<std::uint32_t> app_pid;
  std::vector<SessionInfo> sessions;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
// Keeper to client: another live application is attached; the connection
// closes after this.
struct Busy {
  friend bool operator==(const Busy&, const Busy&) = default;
};
// App to keeper: start session `id` running `argv` with exactly `env`.
struct Spawn {
  std::uint64_t req = 0;
  std::string id;
  std::vector<std::string> argv;
  std::optional<std::string> cwd;
  Environment env;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string meta;
  friend bool operator==(const Spawn&, const Spawn&) = default;
};
struct Attach {
  std::string id;
  friend bool operator==(const Attach&, const Attach&) = default;
};
struct Resize {
  std::string id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct Kill {
  std::string id;
  friend bool operator==(const Kill&, const Kill&) = default;
};
struct Close {
  std::string id;
  friend bool operator==(const Close&, const Close&) = default;
};
struct SetMeta {
  std::string id;
  std::string meta;
  friend bool operator==(const SetMeta&, const SetMeta&) = default;
};
struct Shutdown {
  bool kill_all = false;
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
struct HandoffReady {
  friend bool operator==(const HandoffReady&, const HandoffReady&) = default;
};
struct BeginHandoff {
  friend bool operator==(const BeginHandoff&, const BeginHandoff&) = default;
};
// Replace client to keeper: the application with this pid is about to close.
struct Refresh {
  std::uint32_t app_pid = 0;
  friend bool operator==(const Refresh&, const Refresh&) = default;
};
// Carries a session with numeric handles. Nothing sends it; the keeper
// ignores it.
struct Adopt {
  std::uint64_t req = 0;
  std::string id;
  std::uint64_t reader = 0;
  std::uint64_t writer = 0;
  std::uint64_t signal = 0;
  std::uint64_t reference = 0;
  std::uint64_t server = 0;
  std::uint64_t client = 0;
  std::uint64_t client_wait = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string meta;
  friend bool operator==(const Adopt&, const Adopt&) = default;
};
// Keeper to app: the answer to spawn with the same `req`.
struct Spawned {
  std::uint64_t req = 0;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> error;
  friend bool operator==(const Spawned&, const Spawned&) = default;
};
struct Exited {
  std::string id;
  std::uint32_t code = 0;
  friend bool operator==(const Exited&, const Exited&) = default;
};
struct PrepareHandoff {
  friend bool operator==(const PrepareHandoff&, const PrepareHandoff&) = default;
};
// The grid epochs of the replay that follows in the next data frame for
// `id`; offsets count from the start of that replay.
struct Grids {
  std::string id;
  grid_epochs::List grids;
  friend bool operator==(const Grids&, const Grids&) = default;
};
struct Resized {
  std::string id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const Resized&, const Resized&) = default;
};
struct HandoffStarted {
  std::optional<std::uint32_t> app_pid;
  friend bool operator==(const HandoffStarted&, const HandoffStarted&) = default;
};
// Equals the asked pid exactly when the refresh was taken.
struct Refreshing {
  std::optional<std::uint32_t> app_pid;
  friend bool operator==(const Refreshing&, const Refreshing&) = default;
};
// App to keeper: it has taken in `bytes` more of session `id`'s live output.
struct Consumed {
  std::string id;
  std::uint64_t bytes = 0;
  friend bool operator==(const Consumed&, const Consumed&) = default;
};

}  // namespace control

using Control =
    std::variant<control::Hello, control::Welcome, control::Busy, control::Spawn, control::Attach,
                 control::Resize, control::Kill, control::Close, control::SetMeta,
                 control::Shutdown, control::HandoffReady, control::BeginHandoff, control::Refresh,
                 control::Adopt, control::Spawned, control::Exited, control::PrepareHandoff,
                 control::Grids, control::Resized, control::HandoffStarted, control::Refreshing,
                 control::Consumed>;

// Compact JSON, "t" first, optional values as null, hello's `relaunch` left
// out when empty.
std::string control_text(const Control& message);

// Reads one message; the error names what was wrong ("missing field `env`").
// The tag may stand anywhere in the object.
std::optional<Control> read_control(std::string_view text, std::string* error = nullptr);

}  // namespace keeper_protocol
