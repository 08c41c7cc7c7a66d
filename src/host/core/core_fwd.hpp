// The names `Core`'s declarations use, declared only: its areas (each with
// its own header in the folder of the same name) and the types of its
// operations' arguments and answers. A file that uses one includes its
// header.
#pragma once

#include <cstdint>

namespace grid_epochs {
struct GridEpoch;
}
namespace models {
struct AuthorizedDevice;
struct DesktopState;
struct HostSnapshot;
struct Project;
enum class SessionActivity : std::uint8_t;
struct SessionSnapshot;
struct TaskbarProgress;
struct TerminalSession;
}  // namespace models
namespace platform::pty {
struct Command;
}
namespace pty_client {
class HostedWriter;
class PtyClient;
struct Replay;
class ResizeHook;
}  // namespace pty_client
namespace shells {
using Command = platform::pty::Command;
}
namespace store {
class DesktopStore;
struct Settings;
struct StoredHost;
}  // namespace store

namespace core {

class Core;
struct CoreOptions;         // core_options.hpp
class DesktopLink;          // desktop_link.hpp
struct Inner;               // inner.hpp
class ManagedSession;       // session.hpp
struct OutputChannel;       // session.hpp
class OutputReader;         // session.hpp
struct ResumePoint;         // resume_point.hpp
struct SessionBuffer;       // session_buffer.hpp
struct SessionBufferReply;  // session_buffer.hpp
struct SessionRecord;       // session_records.hpp
struct SpawnRequest;        // spawn_request.hpp
struct TerminalController;  // viewport.hpp

namespace account {
class Account;
}
namespace awake {
class KeepAwake;
}
namespace bridges {
class Bridges;
}
namespace cli_clients {
class CliClients;
}
namespace file_panel {
class FilePanel;
}
namespace launchers {
class Launchers;
}
namespace notices {
class Notices;
}
namespace overlay {
class Overlay;
}
namespace pairing {
class Pairing;
}
namespace preferences {
class Preferences;
}
namespace projects {
class Projects;
}
namespace pushes {
class Pushes;
}
namespace records {
class Records;
}
namespace remote_access {
class RemoteAccess;
}
namespace remote_clients {
class RemoteClients;
}
namespace switches {
class Switches;
}
namespace terminal_stream {
class TerminalStream;
}
namespace viewers {
class Viewers;
}
namespace windows {
class Windows;
}

}  // namespace core
