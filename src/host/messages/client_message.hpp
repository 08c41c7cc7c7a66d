// The client message set: one JSON text from a remote or local client becomes
// exactly one ClientMessage, or a reading failure. The kind is named by the
// "type" member (anywhere in the object) or by the first element of the array
// form; the kinds' records and member tables live in the *_requests.hpp
// headers, and the table below ties each to its type text and variant name.
//
// The host only reads these; the writer the codec derives from the same
// tables serves tests and the fuzz target, which compare what was read.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "host/messages/connection_requests.hpp"
#include "host/messages/project_requests.hpp"
#include "host/messages/session_requests.hpp"
#include "host/messages/settings_requests.hpp"
#include "shared/base/result.hpp"
#include "shared/codec/codec.hpp"

namespace messages {

// In the order of the kinds table: an unknown type text is answered with the
// list of type texts in this order, and the array form's reading errors name
// the variant.
using ClientMessage = std::variant<
    client::Pair, client::Auth, client::DeviceAccount, client::DeviceUnpair, client::AccountCaSet,
    client::AccountCaClear, client::HostBindRequest, client::SnapshotRequest, client::ProjectCreate,
    client::ProjectRename, client::ProjectRemove, client::ProjectPersistence,
    client::ProjectReorder, client::ProjectRestoreFolder, client::DirectoryList, client::FilesList,
    client::FilesExists, client::FilesCreateFolder, client::FilesRename, client::FilesDelete,
    client::FilesCopy, client::FilesMove, client::TerminalOpenAtPath, client::SessionCreate,
    client::SessionClose, client::SessionRename, client::SessionReorder, client::SessionAttach,
    client::SessionHistory, client::SessionDetach, client::SessionInput, client::SessionResize,
    client::SessionViewed, client::SessionViewportRelease, client::Ping, client::DebugDiagnostics,
    client::ShellDefault, client::LauncherSave, client::LauncherDelete, client::TerminalTheme,
    client::NoticeThreshold, client::NoticeEnabled, client::NoticeTerminal, client::KeepDeviceAwake,
    client::KeepScreenOn, client::TerminalPathLinks, client::SessionConfirmClose,
    client::SessionProcesses, client::BridgeSet, client::BridgeReload, client::BridgeStatus,
    client::NoticeAck, client::PushToken>;

// Reads one whole message. The same text always gives the same result; the
// failure text is for tests and diagnostics (clients are told only that the
// message could not be parsed). Safe to call from any thread.
base::Result<ClientMessage> read_client_message(std::string_view text);

// The `requestId` of a request, for its reply or its error reply; none for
// the kinds that carry none ("session.input", "session.resize",
// "session.viewed", "debug.diagnostics", "bridge.status", "ping"). The view
// lives as long as the message.
std::optional<std::string_view> request_id(const ClientMessage& message);

}  // namespace messages

template <>
struct codec::UnionDescribe<messages::ClientMessage> {
  static constexpr std::string_view name = "ClientMessage";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<codec::Alternative, 53> alternatives{{
      {"pair", "Pair"},
      {"auth", "Auth"},
      {"device.account", "DeviceAccount"},
      {"device.unpair", "DeviceUnpair"},
      {"account-ca.set", "AccountCaSet"},
      {"account-ca.clear", "AccountCaClear"},
      {"host.bind.request", "HostBindRequest"},
      {"snapshot.request", "SnapshotRequest"},
      {"project.create", "ProjectCreate"},
      {"project.rename", "ProjectRename"},
      {"project.remove", "ProjectRemove"},
      {"project.persistence", "ProjectPersistence"},
      {"project.reorder", "ProjectReorder"},
      {"project.restoreFolder", "ProjectRestoreFolder"},
      {"directory.list", "DirectoryList"},
      {"files.list", "FilesList"},
      {"files.exists", "FilesExists"},
      {"files.createFolder", "FilesCreateFolder"},
      {"files.rename", "FilesRename"},
      {"files.delete", "FilesDelete"},
      {"files.copy", "FilesCopy"},
      {"files.move", "FilesMove"},
      {"terminal.openAtPath", "TerminalOpenAtPath"},
      {"session.create", "SessionCreate"},
      {"session.close", "SessionClose"},
      {"session.rename", "SessionRename"},
      {"session.reorder", "SessionReorder"},
      {"session.attach", "SessionAttach"},
      {"session.history", "SessionHistory"},
      {"session.detach", "SessionDetach"},
      {"session.input", "SessionInput"},
      {"session.resize", "SessionResize"},
      {"session.viewed", "SessionViewed"},
      {"session.viewport.release", "SessionViewportRelease"},
      {"ping", "Ping"},
      {"debug.diagnostics", "DebugDiagnostics"},
      {"shell.default", "ShellDefault"},
      {"launcher.save", "LauncherSave"},
      {"launcher.delete", "LauncherDelete"},
      {"terminal.theme", "TerminalTheme"},
      {"notice.threshold", "NoticeThreshold"},
      {"notice.enabled", "NoticeEnabled"},
      {"notice.terminal", "NoticeTerminal"},
      {"power.keepDeviceAwake", "KeepDeviceAwake"},
      {"power.keepScreenOn", "KeepScreenOn"},
      {"terminal.pathLinks", "TerminalPathLinks"},
      {"session.confirmClose", "SessionConfirmClose"},
      {"session.processes", "SessionProcesses"},
      {"bridge.set", "BridgeSet"},
      {"bridge.reload", "BridgeReload"},
      {"bridge.status", "BridgeStatus"},
      {"notice.ack", "NoticeAck"},
      {"push.token", "PushToken"},
  }};
};

// Each kind's reader is compiled in the source of its group
// (client_connection_kinds.cpp, client_project_kinds.cpp,
// client_session_kinds.cpp, client_settings_kinds.cpp): no source compiles
// every record's reader.
template <>
struct codec::UnionReader<messages::ClientMessage> {
  static bool read(std::size_t index, const codec::Value& whole, messages::ClientMessage& out,
                   std::string& error, bool array_form);
};
