// Every kind of client message with what the client must have done before it
// runs, declared once. The intake's one dispatch (intake.cpp) reads a kind's
// class here and runs the handler that class calls for (handlers.hpp): a
// kind added to the message set without a rule here, or without that
// handler, does not compile.
#pragma once

#include <string_view>

#include "host/messages/client_message.hpp"

namespace client_commands {

enum class Class {
  // Pairs the connection or signs it in; nothing is asked first.
  unauthenticated,
  // The standing of the connection's own device (its account, its key, its
  // pairing): asks that the connection paired or signed in.
  pairing,
  // An operation on the host: asks for a device, and of a remote client a
  // device that is still paired.
  command,
};

// How a connection is refused a kind it may not send yet.
struct Refusal {
  std::string_view code;
  std::string_view message;
};

inline constexpr Refusal not_signed_in{"AUTH_REQUIRED",
                                       "Pair or authenticate before sending commands."};
inline constexpr Refusal bind_not_signed_in{
    "BIND_DENIED", "Connect from a paired mobile device to add this computer to your account."};

// A kind's rule: `of`, its class, and for a pairing kind `refusal`, how a
// connection that has not paired or signed in is answered. Defined for each
// kind below and for nothing else.
template <class Kind>
struct Rule;

struct Unauthenticated {
  static constexpr Class of = Class::unauthenticated;
};
struct OwnDevice {
  static constexpr Class of = Class::pairing;
  static constexpr Refusal refusal = not_signed_in;
};
struct AccountBinding {
  static constexpr Class of = Class::pairing;
  static constexpr Refusal refusal = bind_not_signed_in;
};
struct Command {
  static constexpr Class of = Class::command;
};

namespace client = messages::client;

// In the order of the message set.
template <>
struct Rule<client::Pair> : Unauthenticated {};
template <>
struct Rule<client::Auth> : Unauthenticated {};
template <>
struct Rule<client::DeviceAccount> : OwnDevice {};
template <>
struct Rule<client::DeviceUnpair> : OwnDevice {};
template <>
struct Rule<client::AccountCaSet> : OwnDevice {};
template <>
struct Rule<client::AccountCaClear> : OwnDevice {};
template <>
struct Rule<client::HostBindRequest> : AccountBinding {};
template <>
struct Rule<client::SnapshotRequest> : Command {};
template <>
struct Rule<client::ProjectCreate> : Command {};
template <>
struct Rule<client::ProjectRename> : Command {};
template <>
struct Rule<client::ProjectRemove> : Command {};
template <>
struct Rule<client::ProjectPersistence> : Command {};
template <>
struct Rule<client::ProjectReorder> : Command {};
template <>
struct Rule<client::ProjectRestoreFolder> : Command {};
template <>
struct Rule<client::DirectoryList> : Command {};
template <>
struct Rule<client::FilesList> : Command {};
template <>
struct Rule<client::FilesExists> : Command {};
template <>
struct Rule<client::FilesCreateFolder> : Command {};
template <>
struct Rule<client::FilesRename> : Command {};
template <>
struct Rule<client::FilesDelete> : Command {};
template <>
struct Rule<client::FilesCopy> : Command {};
template <>
struct Rule<client::FilesMove> : Command {};
template <>
struct Rule<client::TerminalOpenAtPath> : Command {};
template <>
struct Rule<client::SessionCreate> : Command {};
template <>
struct Rule<client::SessionClose> : Command {};
template <>
struct Rule<client::SessionRename> : Command {};
template <>
struct Rule<client::SessionReorder> : Command {};
template <>
struct Rule<client::SessionAttach> : Command {};
template <>
struct Rule<client::SessionHistory> : Command {};
template <>
struct Rule<client::SessionDetach> : Command {};
template <>
struct Rule<client::SessionInput> : Command {};
template <>
struct Rule<client::SessionResize> : Command {};
template <>
struct Rule<client::SessionViewed> : Command {};
template <>
struct Rule<client::SessionViewportRelease> : Command {};
template <>
struct Rule<client::Ping> : Command {};
template <>
struct Rule<client::DebugDiagnostics> : Command {};
template <>
struct Rule<client::ShellDefault> : Command {};
template <>
struct Rule<client::LauncherSave> : Command {};
template <>
struct Rule<client::LauncherDelete> : Command {};
template <>
struct Rule<client::TerminalTheme> : Command {};
template <>
struct Rule<client::NoticeThreshold> : Command {};
template <>
struct Rule<client::NoticeEnabled> : Command {};
template <>
struct Rule<client::NoticeTerminal> : Command {};
template <>
struct Rule<client::KeepDeviceAwake> : Command {};
template <>
struct Rule<client::KeepScreenOn> : Command {};
template <>
struct Rule<client::TerminalPathLinks> : Command {};
template <>
struct Rule<client::SessionConfirmClose> : Command {};
template <>
struct Rule<client::SessionProcesses> : Command {};
template <>
struct Rule<client::BridgeSet> : Command {};
template <>
struct Rule<client::BridgeReload> : Command {};
template <>
struct Rule<client::BridgeStatus> : Command {};
template <>
struct Rule<client::NoticeAck> : Command {};
template <>
struct Rule<client::PushToken> : Command {};

}  // namespace client_commands
