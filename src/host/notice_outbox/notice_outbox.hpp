// The notice outbox's records and the rules that keep it small: one pending
// notice per device and session, notices and recalls pruned by age and
// count, acknowledgement by notice id, and the (device, session) pairs whose
// notice went out as a push, so that only those get a push that recalls it.
// Plain data and pure functions; Core holds them under "notice outbox" and
// "notice recalls" and does the sending.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/models/desktop_events.hpp"

namespace messages::server {
struct SessionCompleted;  // server_message.hpp, for the senders of a notice
}  // namespace messages::server

namespace notice_outbox {

// A notice older than this is no longer worth showing: 6 hours.
inline constexpr std::int64_t kNoticeLifeMs = 21'600'000;
// A device that stays away keeps at most this many notices (and recalls).
inline constexpr std::size_t kPerDevice = 32;
// A sent notice that was not acknowledged goes again after this long.
inline constexpr std::int64_t kResendAfterMs = 15'000;

// One notice waiting for one device. Every device gets its own copy.
struct PendingNotice {
  std::string notice_id;
  std::string session_id;  // also the notice's key in its device's outbox
  std::string project_id;
  std::string title;
  std::string started_at;
  std::string finished_at;
  std::optional<std::string> body;  // present on terminal notices only
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> sent_at_ms;     // last sent to the device's clients
  std::optional<std::int64_t> pushed_at_ms;   // push handed on (or found no route)
  std::optional<std::int64_t> push_after_ms;  // no push before this (a retry's wait)
  std::uint32_t push_attempts = 0;            // failed pushes, saturating

  bool terminal() const { return body.has_value(); }

  // A raiser's notice from its desktop form, created at `created_at_ms`.
  static PendingNotice from_event(const models::TerminalCompletionEvent& event,
                                  std::int64_t created_at_ms);
  models::TerminalCompletionEvent event() const;
  messages::server::SessionCompleted message() const;

  bool operator==(const PendingNotice&) const = default;
};

// Session id -> the device's notice for it.
using DeviceNotices = std::map<std::string, PendingNotice>;
// Device id -> its notices.
using Outbox = std::map<std::string, DeviceNotices>;
// Session id -> when its notices were recalled (or when its push went out).
using DeviceTimes = std::map<std::string, std::int64_t>;
// Device id -> its recalled sessions, or the sessions pushed to it.
using DeviceTimeMap = std::map<std::string, DeviceTimes>;

// `now - then`, saturating at the limits of a signed 64-bit integer.
std::int64_t age_ms(std::int64_t now, std::int64_t then);

// Drops notices more than kNoticeLifeMs old (exactly that old stays), then
// all but the kPerDevice newest by creation time.
void prune_device_outbox(DeviceNotices& notices, std::int64_t now);
// The same rule over recall (or push) times.
void prune_device_recalls(DeviceTimes& times, std::int64_t now);
// Drops the notices whose id is listed.
void retain_unacked(DeviceNotices& notices, const std::vector<std::string>& notice_ids);
// Takes every terminal notice (`terminal`) or every completion notice out of
// every device; devices left empty go. The sessions they were about.
std::set<std::string> take_notices_of_kind(Outbox& outbox, bool terminal);
// Drops the session's notice from every device; devices left empty go.
void remove_session(Outbox& outbox, const std::string& session_id);

// What one flush hands on, found and marked under the outbox's lock.
struct FlushPlan {
  // (device id, notice) whose push is due.
  std::vector<std::pair<std::string, PendingNotice>> pushes;
  // (device id, notice) to send to each connected client of the device.
  std::vector<std::pair<std::string, PendingNotice>> sends;
};

// One flush at `now` over the outbox: prunes each device, marks pushes that
// are due as handed on and notices that are due to connected devices as
// sent (new ones only with `deliver_new`; a sent one again once
// kResendAfterMs has passed), and removes devices left empty.
FlushPlan plan_flush(Outbox& outbox, const std::set<std::string>& connected, bool deliver_new,
                     std::int64_t now);

// The next push of a notice whose push failed after `earlier` failures, or
// whose worker was paused: re-armed for a later flush.
void rearm_push(PendingNotice& notice, std::int64_t push_after_ms);

}  // namespace notice_outbox
