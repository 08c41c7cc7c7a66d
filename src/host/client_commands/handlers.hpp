// One handler per kind of client message, an overload set with no fallback:
// the intake's dispatch calls `handle` with the call its kind's class makes
// (kinds.hpp), so that a kind with no handler of that class does not
// compile. Each group of kinds is carried out in a file of its own.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "host/client_commands/commands.hpp"
#include "host/client_commands/kinds.hpp"
#include "host/client_commands/reply.hpp"
#include "host/core/core.hpp"
#include "host/messages/server_message.hpp"
#include "shared/models/snapshot.hpp"

namespace client_commands {

using core::Core;

// What a handler is given, by its kind's class. Unauthenticated kinds answer
// the client themselves and hold the text as received (a certificate
// sign-in is handled again from it); pairing kinds answer themselves, for the
// device the connection paired or signed in as; commands say what the
// intake answers.
struct UnauthenticatedCall {
  Core& core;
  const std::string& client_id;
  const std::string& text;
};
struct PairingCall {
  Core& core;
  const std::string& client_id;
  const std::string& device_id;
};
struct CommandCall {
  Core& core;
  const std::string& client_id;
};

// Pairing and signing in; the device's own standing (standing.cpp).
void handle(const UnauthenticatedCall& call, const client::Pair& asked);
void handle(const UnauthenticatedCall& call, const client::Auth& asked);
void handle(const PairingCall& call, const client::DeviceAccount& asked);
void handle(const PairingCall& call, const client::DeviceUnpair& asked);
void handle(const PairingCall& call, const client::AccountCaSet& asked);
void handle(const PairingCall& call, const client::AccountCaClear& asked);
void handle(const PairingCall& call, const client::HostBindRequest& asked);

// Projects, sessions, the connection, notices and pushes (commands.cpp).
Outcome handle(const CommandCall& call, const client::SnapshotRequest& asked);
Outcome handle(const CommandCall& call, const client::ProjectCreate& asked);
Outcome handle(const CommandCall& call, const client::ProjectRename& asked);
Outcome handle(const CommandCall& call, const client::ProjectRemove& asked);
Outcome handle(const CommandCall& call, const client::ProjectPersistence& asked);
Outcome handle(const CommandCall& call, const client::ProjectReorder& asked);
Outcome handle(const CommandCall& call, const client::ProjectRestoreFolder& asked);
Outcome handle(const CommandCall& call, const client::TerminalOpenAtPath& asked);
Outcome handle(const CommandCall& call, const client::SessionCreate& asked);
Outcome handle(const CommandCall& call, const client::SessionClose& asked);
Outcome handle(const CommandCall& call, const client::SessionRename& asked);
Outcome handle(const CommandCall& call, const client::SessionReorder& asked);
Outcome handle(const CommandCall& call, const client::SessionAttach& asked);
Outcome handle(const CommandCall& call, const client::SessionHistory& asked);
Outcome handle(const CommandCall& call, const client::SessionDetach& asked);
Outcome handle(const CommandCall& call, const client::SessionViewportRelease& asked);
Outcome handle(const CommandCall& call, const client::SessionInput& asked);
Outcome handle(const CommandCall& call, const client::SessionResize& asked);
Outcome handle(const CommandCall& call, const client::SessionViewed& asked);
Outcome handle(const CommandCall& call, const client::SessionProcesses& asked);
Outcome handle(const CommandCall& call, const client::Ping& asked);
Outcome handle(const CommandCall& call, const client::DebugDiagnostics& asked);
Outcome handle(const CommandCall& call, const client::NoticeAck& asked);
Outcome handle(const CommandCall& call, const client::PushToken& asked);

// Files and folders (files.cpp).
Outcome handle(const CommandCall& call, const client::DirectoryList& asked);
Outcome handle(const CommandCall& call, const client::FilesList& asked);
Outcome handle(const CommandCall& call, const client::FilesExists& asked);
Outcome handle(const CommandCall& call, const client::FilesCreateFolder& asked);
Outcome handle(const CommandCall& call, const client::FilesRename& asked);
Outcome handle(const CommandCall& call, const client::FilesDelete& asked);
Outcome handle(const CommandCall& call, const client::FilesCopy& asked);
Outcome handle(const CommandCall& call, const client::FilesMove& asked);

// Settings and switches (settings.cpp).
Outcome handle(const CommandCall& call, const client::ShellDefault& asked);
Outcome handle(const CommandCall& call, const client::LauncherSave& asked);
Outcome handle(const CommandCall& call, const client::LauncherDelete& asked);
Outcome handle(const CommandCall& call, const client::TerminalTheme& asked);
Outcome handle(const CommandCall& call, const client::NoticeThreshold& asked);
Outcome handle(const CommandCall& call, const client::NoticeEnabled& asked);
Outcome handle(const CommandCall& call, const client::NoticeTerminal& asked);
Outcome handle(const CommandCall& call, const client::KeepDeviceAwake& asked);
Outcome handle(const CommandCall& call, const client::KeepScreenOn& asked);
Outcome handle(const CommandCall& call, const client::TerminalPathLinks& asked);
Outcome handle(const CommandCall& call, const client::SessionConfirmClose& asked);

// A device's port bridges (bridges.cpp).
Outcome handle(const CommandCall& call, const client::BridgeSet& asked);
Outcome handle(const CommandCall& call, const client::BridgeReload& asked);
Outcome handle(const CommandCall& call, const client::BridgeStatus& asked);

// The "snapshot" reply after an operation, or its error.
template <class T>
Outcome snapshot_after(Core& core, const std::string& request_id, base::Result<T> done) {
  if (!done) return std::move(done).take_error();
  return Reply(messages::server::Snapshot{request_id, core.snapshot()});
}

// The reply an operation's value makes, or its error.
template <class T, class Make>
Outcome reply_with(base::Result<T> done, Make make) {
  if (!done) return std::move(done).take_error();
  return Reply(make(std::move(*done)));
}

}  // namespace client_commands
