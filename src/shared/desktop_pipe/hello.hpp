// The desktop application's handshake: Hello, the first message on every
// connection, with the windows it shows and the windows to reopen. All keys
// are always written (null for an absent value); on reading only "protocol",
// "build" and "pid" are required. ReopenWindow is also the element of the
// application's reopen file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/build_id/build_id.hpp"
#include "shared/codec/record.hpp"

namespace desktop_pipe {

// The desktop-pipe protocol version both ends speak.
inline constexpr std::uint32_t protocol_version = 1;
// The bundle identifier of this installation, compared in the handshake.
inline constexpr std::string_view bundle_identifier = "com.quorvane.desktop";

struct ClientWindow {
  std::string label;
  bool focused = false;
  std::optional<std::string> project_id;  // left out when absent
};

struct ReopenWindow {
  std::string project_id;
  bool focused = false;
};

struct Hello {
  std::uint32_t protocol = protocol_version;
  build_id::BuildId build;
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> session_id;  // the login session; null on this platform
  std::optional<std::string> identifier;    // the application's bundle identifier
  std::string reason;  // "launch", "relaunch" or "reconnect"; empty when not given
  std::vector<ClientWindow> windows;
  std::optional<std::string> focus_session;  // from --focus-session
  std::vector<ReopenWindow> reopen;          // empty at a reconnect
};

}  // namespace desktop_pipe

template <>
struct codec::Describe<desktop_pipe::ClientWindow> {
  using R = desktop_pipe::ClientWindow;
  static constexpr std::string_view name = "ClientWindow";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &R::label),
      codec::field("focused", &R::focused).or_default(),
      codec::field("projectId", &R::project_id),
  };
};

template <>
struct codec::Describe<desktop_pipe::ReopenWindow> {
  using R = desktop_pipe::ReopenWindow;
  static constexpr std::string_view name = "ReopenWindow";
  static constexpr auto fields = codec::Fields{
      codec::field("projectId", &R::project_id),
      codec::field("focused", &R::focused).or_default(),
  };
};

template <>
struct codec::Describe<desktop_pipe::Hello> {
  using R = desktop_pipe::Hello;
  static constexpr std::string_view name = "Hello";
  static constexpr auto fields = codec::Fields{
      codec::field("protocol", &R::protocol),
      codec::field("build", &R::build),
      codec::field("pid", &R::pid),
      codec::field("sessionId", &R::session_id).null_if_none(),
      codec::field("identifier", &R::identifier).null_if_none(),
      codec::field("reason", &R::reason).or_default(),
      codec::field("windows", &R::windows).or_default(),
      codec::field("focusSession", &R::focus_session).null_if_none(),
      codec::field("reopen", &R::reopen).or_default(),
  };
};
