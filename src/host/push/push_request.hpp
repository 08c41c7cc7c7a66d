// One push on its way from the notice outbox to the push worker: where it
// goes (`PushVia`), whose key seals it and what it says (`PushPayload`). The
// outbox builds these; the worker seals and posts them.
//
// JSON forms (keys in this order, optional members left out when absent):
//   PushPayload  {"kind","sessionId","noticeId","projectId","projectName",
//                 "tabName","title","startedAt","finishedAt","body","hostId",
//                 "hostName"}
//   PushRequest  {"route","deviceId","sealKey","payload","noticeSession",
//                 "highPriority"}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shared/codec/record.hpp"
#include "shared/models/push_via.hpp"

namespace push {

// How a push reaches a device is a record of the stored device.
using models::PushVia;

// The payload kinds a device tells apart.
inline constexpr std::string_view kNoticeKind = "notice";  // a completion notice
inline constexpr std::string_view kClearKind = "clear";    // a recall of one

// The plain content of a push. Only the device ever reads it: the worker
// seals it for the device's key before it leaves the host.
struct PushPayload {
  std::string kind;
  std::string session_id;
  std::optional<std::string> notice_id;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> tab_name;
  std::optional<std::string> title;
  std::optional<std::string> started_at;   // RFC 3339, UTC
  std::optional<std::string> finished_at;  // RFC 3339, UTC
  std::optional<std::string> body;
  std::optional<std::string> host_id;
  std::optional<std::string> host_name;

  // A recall: the device takes the notice of this session away.
  static PushPayload clear(std::string session_id, std::string host_id);

  // The flat map the device decrypts: "kind", "sessionId", then every
  // optional member under its JSON key when present and not empty.
  std::map<std::string, std::string> data() const;

  bool operator==(const PushPayload&) const = default;
};

struct PushRequest {
  PushVia route;
  std::string device_id;
  std::string seal_key;  // standard base64 of the device's 65-byte P-256 point
  PushPayload payload;
  // The session under which the notice waits in the device's outbox; none
  // for a recall, which nothing waits on.
  std::optional<std::string> notice_session;
  bool high_priority = false;  // completion notices; recalls go as normal

  bool operator==(const PushRequest&) const = default;
};

}  // namespace push

template <>
struct codec::Describe<push::PushPayload> {
  using R = push::PushPayload;
  static constexpr std::string_view name = "PushPayload";
  static constexpr auto fields = codec::Fields{
      codec::field("kind", &R::kind),
      codec::field("sessionId", &R::session_id),
      codec::field("noticeId", &R::notice_id),
      codec::field("projectId", &R::project_id),
      codec::field("projectName", &R::project_name),
      codec::field("tabName", &R::tab_name),
      codec::field("title", &R::title),
      codec::field("startedAt", &R::started_at),
      codec::field("finishedAt", &R::finished_at),
      codec::field("body", &R::body),
      codec::field("hostId", &R::host_id),
      codec::field("hostName", &R::host_name),
  };
};

template <>
struct codec::Describe<push::PushRequest> {
  using R = push::PushRequest;
  static constexpr std::string_view name = "PushRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("route", &R::route),
      codec::field("deviceId", &R::device_id),
      codec::field("sealKey", &R::seal_key),
      codec::field("payload", &R::payload),
      codec::field("noticeSession", &R::notice_session),
      codec::field("highPriority", &R::high_priority),
  };
};
