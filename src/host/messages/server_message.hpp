// The server message set: every reply and push the host sends to a remote or
// local client. Each kind is one JSON object, "type" first, then its keys in
// the order of its member table; embedded records are written by their own
// descriptions. The host writes these and never reads one.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "shared/codec/codec.hpp"
#include "shared/models/files.hpp"
#include "shared/models/session.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/models/taskbar.hpp"

namespace messages::server {

struct PairAccepted {
  std::string request_id;
  models::HostSnapshot snapshot;
};

// The reply to "account-ca.set" and "account-ca.clear".
struct AccountCaSaved {
  std::string request_id;
  std::optional<std::string> fingerprint;  // written as null after a clear
};

struct AuthAccepted {
  std::string request_id;
  models::HostSnapshot snapshot;
  // "ws://<private IPv4>:<port>" addresses on the local network.
  std::vector<std::string> lan_endpoints;
};

struct HostBindAccepted {
  std::string request_id;
};

// A reply when it carries a request id, a push to every client otherwise.
struct Snapshot {
  std::optional<std::string> request_id;
  models::HostSnapshot snapshot;
};

struct DirectoryListing {
  std::string request_id;
  models::DirectoryListing listing;
};

// The reply to "files.list" and to every request that changes a folder.
struct FilesListing {
  std::string request_id;
  models::FileListing listing;
};

struct FilesExistence {
  std::string request_id;
  std::vector<bool> exists;  // one per tested path, in the order asked
};

struct SessionProcessList {
  std::string request_id;
  std::string session_id;
  std::vector<std::string> programs;
};

struct TerminalOpened {
  std::string request_id;
  models::TerminalSession session;
  models::HostSnapshot snapshot;
};

// Live output for every client watching the session.
struct SessionOutput {
  std::string session_id;
  std::string data;
  std::uint64_t offset = 0;  // where `data` begins in the output stream
};

// The replay a client gets when it attaches.
struct SessionBuffer {
  std::string request_id;
  std::string session_id;
  std::vector<models::SessionSegment> segments;
  std::uint64_t end_offset = 0;
  std::optional<std::uint64_t> start_offset;
  std::string stream_id;
  // Where older retained output begins, when it reaches back before the replay.
  std::optional<std::uint64_t> history_start;
};

struct SessionHistory {
  std::string request_id;
  std::string session_id;
  std::vector<models::SessionSegment> segments;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::string stream_id;
};

// The terminal size in force from `offset` on.
struct SessionGrid {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint64_t offset = 0;
};

struct SessionMode {
  std::string session_id;
  models::TuiMode mode = models::TuiMode::canonical;
  std::uint64_t offset = 0;
};

struct SessionActivity {
  std::string session_id;
  models::SessionActivity activity = models::SessionActivity::idle;
  std::string since;
};

struct SessionTaskbar {
  std::string session_id;
  models::TaskbarProgress taskbar;
  std::string since;
};

// A completion notice delivered to a device.
struct SessionCompleted {
  std::string notice_id;
  std::string session_id;
  std::string project_id;
  std::string title;
  std::string started_at;
  std::string finished_at;
  std::optional<std::string> body;
};

// A program in the session asks to place text on the clipboard.
struct TerminalClipboard {
  std::string session_id;
  std::string text;
};

struct SessionHanded {
  std::string session_id;
  std::string project_id;
};

// Withdraws the completion notices of these sessions.
struct NoticeClear {
  std::vector<std::string> session_ids;
};

// Sent to every connection of a device just before the host closes them.
struct DeviceRemoved {};

struct Ok {
  std::string request_id;
};

// A failed request, or a message that was refused or could not be read (then
// without a request id).
struct Error {
  std::optional<std::string> request_id;
  std::string code;  // upper case, such as "BAD_MESSAGE"
  std::string message;
  std::optional<std::string> reason;
};

}  // namespace messages::server

namespace messages {

using ServerMessage =
    std::variant<server::PairAccepted, server::AccountCaSaved, server::AuthAccepted,
                 server::HostBindAccepted, server::Snapshot, server::DirectoryListing,
                 server::FilesListing, server::FilesExistence, server::SessionProcessList,
                 server::TerminalOpened, server::SessionOutput, server::SessionBuffer,
                 server::SessionHistory, server::SessionGrid, server::SessionMode,
                 server::SessionActivity, server::SessionTaskbar, server::SessionCompleted,
                 server::TerminalClipboard, server::SessionHanded, server::NoticeClear,
                 server::DeviceRemoved, server::Ok, server::Error>;

// A ServerMessage, or one of its kinds standing for the message that holds it.
template <class M>
concept ServerMessageOrKind =
    std::same_as<M, ServerMessage> || codec::alternative_of<M, ServerMessage>;

// The message's compact JSON text, as it goes on the wire. Cannot fail; safe
// to call from any thread. Given a kind, the text of the message holding it:
// a sender need not build the whole variant, and each kind's writers are
// compiled once, in the messages module (server_writers.hpp); the whole
// message's writers hand it to its kind's.
template <ServerMessageOrKind M>
std::string write_server_message(const M& message);
// The same, appended to `out` (a send buffer reused between messages).
template <ServerMessageOrKind M>
void append_server_message(std::string& out, const M& message);

template <>
std::string write_server_message(const ServerMessage& message);
template <>
void append_server_message(std::string& out, const ServerMessage& message);

}  // namespace messages

template <>
struct codec::UnionDescribe<messages::ServerMessage> {
  static constexpr std::string_view name = "ServerMessage";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<codec::Alternative, 24> alternatives{{
      {"pair.accepted", "PairAccepted"},
      {"account-ca.saved", "AccountCaSaved"},
      {"auth.accepted", "AuthAccepted"},
      {"host.bind.accepted", "HostBindAccepted"},
      {"snapshot", "Snapshot"},
      {"directory.listing", "DirectoryListing"},
      {"files.listing", "FilesListing"},
      {"files.existence", "FilesExistence"},
      {"session.processList", "SessionProcessList"},
      {"terminal.opened", "TerminalOpened"},
      {"session.output", "SessionOutput"},
      {"session.buffer", "SessionBuffer"},
      {"session.history", "SessionHistory"},
      {"session.grid", "SessionGrid"},
      {"session.mode", "SessionMode"},
      {"session.activity", "SessionActivity"},
      {"session.taskbar", "SessionTaskbar"},
      {"session.completed", "SessionCompleted"},
      {"terminal.clipboard", "TerminalClipboard"},
      {"session.handed", "SessionHanded"},
      {"notice.clear", "NoticeClear"},
      {"device.removed", "DeviceRemoved"},
      {"ok", "Ok"},
      {"error", "Error"},
  }};
};

template <>
struct codec::Describe<messages::server::PairAccepted> {
  using R = messages::server::PairAccepted;
  static constexpr std::string_view name = "PairAccepted";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("snapshot", &R::snapshot),
  };
};

template <>
struct codec::Describe<messages::server::AccountCaSaved> {
  using R = messages::server::AccountCaSaved;
  static constexpr std::string_view name = "AccountCaSaved";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("fingerprint", &R::fingerprint).null_if_none(),
  };
};

template <>
struct codec::Describe<messages::server::AuthAccepted> {
  using R = messages::server::AuthAccepted;
  static constexpr std::string_view name = "AuthAccepted";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("snapshot", &R::snapshot),
      codec::field("lanEndpoints", &R::lan_endpoints)
          .skip_if(codec::is_empty<std::vector<std::string>>),
  };
};

template <>
struct codec::Describe<messages::server::HostBindAccepted> {
  using R = messages::server::HostBindAccepted;
  static constexpr std::string_view name = "HostBindAccepted";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
  };
};

template <>
struct codec::Describe<messages::server::Snapshot> {
  using R = messages::server::Snapshot;
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("snapshot", &R::snapshot),
  };
};

template <>
struct codec::Describe<messages::server::DirectoryListing> {
  using R = messages::server::DirectoryListing;
  static constexpr std::string_view name = "DirectoryListing";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("listing", &R::listing),
  };
};

template <>
struct codec::Describe<messages::server::FilesListing> {
  using R = messages::server::FilesListing;
  static constexpr std::string_view name = "FilesListing";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("listing", &R::listing),
  };
};

template <>
struct codec::Describe<messages::server::FilesExistence> {
  using R = messages::server::FilesExistence;
  static constexpr std::string_view name = "FilesExistence";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("exists", &R::exists),
  };
};

template <>
struct codec::Describe<messages::server::SessionProcessList> {
  using R = messages::server::SessionProcessList;
  static constexpr std::string_view name = "SessionProcessList";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
      codec::field("programs", &R::programs),
  };
};

template <>
struct codec::Describe<messages::server::TerminalOpened> {
  using R = messages::server::TerminalOpened;
  static constexpr std::string_view name = "TerminalOpened";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("session", &R::session),
      codec::field("snapshot", &R::snapshot),
  };
};

template <>
struct codec::Describe<messages::server::SessionOutput> {
  using R = messages::server::SessionOutput;
  static constexpr std::string_view name = "SessionOutput";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("data", &R::data),
      codec::field("offset", &R::offset),
  };
};

template <>
struct codec::Describe<messages::server::SessionBuffer> {
  using R = messages::server::SessionBuffer;
  static constexpr std::string_view name = "SessionBuffer";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),       codec::field("sessionId", &R::session_id),
      codec::field("segments", &R::segments),          codec::field("endOffset", &R::end_offset),
      codec::field("startOffset", &R::start_offset),   codec::field("streamId", &R::stream_id),
      codec::field("historyStart", &R::history_start),
  };
};

template <>
struct codec::Describe<messages::server::SessionHistory> {
  using R = messages::server::SessionHistory;
  static constexpr std::string_view name = "SessionHistory";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id), codec::field("sessionId", &R::session_id),
      codec::field("segments", &R::segments),    codec::field("startOffset", &R::start_offset),
      codec::field("endOffset", &R::end_offset), codec::field("streamId", &R::stream_id),
  };
};

template <>
struct codec::Describe<messages::server::SessionGrid> {
  using R = messages::server::SessionGrid;
  static constexpr std::string_view name = "SessionGrid";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("cols", &R::cols),
      codec::field("rows", &R::rows),
      codec::field("offset", &R::offset),
  };
};

template <>
struct codec::Describe<messages::server::SessionMode> {
  using R = messages::server::SessionMode;
  static constexpr std::string_view name = "SessionMode";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("mode", &R::mode),
      codec::field("offset", &R::offset),
  };
};

template <>
struct codec::Describe<messages::server::SessionActivity> {
  using R = messages::server::SessionActivity;
  static constexpr std::string_view name = "SessionActivity";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("activity", &R::activity),
      codec::field("since", &R::since),
  };
};

template <>
struct codec::Describe<messages::server::SessionTaskbar> {
  using R = messages::server::SessionTaskbar;
  static constexpr std::string_view name = "SessionTaskbar";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("taskbar", &R::taskbar),
      codec::field("since", &R::since),
  };
};

template <>
struct codec::Describe<messages::server::SessionCompleted> {
  using R = messages::server::SessionCompleted;
  static constexpr std::string_view name = "SessionCompleted";
  static constexpr auto fields = codec::Fields{
      codec::field("noticeId", &R::notice_id),
      codec::field("sessionId", &R::session_id),
      codec::field("projectId", &R::project_id),
      codec::field("title", &R::title),
      codec::field("startedAt", &R::started_at),
      codec::field("finishedAt", &R::finished_at),
      codec::field("body", &R::body),
  };
};

template <>
struct codec::Describe<messages::server::TerminalClipboard> {
  using R = messages::server::TerminalClipboard;
  static constexpr std::string_view name = "TerminalClipboard";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("text", &R::text),
  };
};

template <>
struct codec::Describe<messages::server::SessionHanded> {
  using R = messages::server::SessionHanded;
  static constexpr std::string_view name = "SessionHanded";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("projectId", &R::project_id),
  };
};

template <>
struct codec::Describe<messages::server::NoticeClear> {
  using R = messages::server::NoticeClear;
  static constexpr std::string_view name = "NoticeClear";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionIds", &R::session_ids),
  };
};

template <>
struct codec::Describe<messages::server::DeviceRemoved> {
  static constexpr std::string_view name = "DeviceRemoved";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::Describe<messages::server::Ok> {
  using R = messages::server::Ok;
  static constexpr std::string_view name = "Ok";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
  };
};

template <>
struct codec::Describe<messages::server::Error> {
  using R = messages::server::Error;
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("code", &R::code),
      codec::field("message", &R::message),
      codec::field("reason", &R::reason),
  };
};
