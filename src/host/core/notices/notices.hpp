// Completion and terminal notices: the outbox that queues them per device
// and delivers them to the device's clients until acknowledged, hands each
// to the push worker once, and recalls them when their session is looked
// at, closed or ends; and the desktop's side, which tells the windows or
// posts a system notification.
//
// Locks: "notice outbox" and "notice recalls" are leaves, each taken alone;
// every step copies what it needs under one lock ("notice outbox", "notice
// recalls", "remote clients" or "desktop state") and releases it before the
// next, and sends with none held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/notice_outbox/notice_outbox.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/desktop_events.hpp"

namespace core {

class Core;

namespace notices {

class Notices {
 public:
  // `core` outlives this object (it is Core's member).
  explicit Notices(Core& core) : core_(core) {}
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  // Puts a copy of the notice into each device's outbox, replacing the
  // device's notice of the same session; the number of ids given.
  std::size_t queue_device_notices(const std::vector<std::string>& device_ids,
                                   const notice_outbox::PendingNotice& notice);
  // Hands due pushes to the push worker and sends due notices to the
  // connected clients of their devices (never-sent ones only with
  // `deliver_new`); the number of messages sent.
  std::size_t flush_notice_outbox(bool deliver_new);
  // The device has seen these notices ("notice.ack").
  void ack_notices(const std::string& device_id, const std::vector<std::string>& notice_ids);
  // Sends the device's pending notices to one client that just signed in.
  void replay_notices(const std::string& client_id, const std::string& device_id);
  // A session was looked at: its attention flag is cleared, its
  // interaction stamped and its notices recalled when it had any.
  void mark_session_viewed(const std::string& session_id);
  void recall_viewed_session_notices(const std::string& session_id, bool had_unseen,
                                     bool broadcast_due);
  // Withdraws the session's notices from every device and window.
  void recall_session_notices(const std::string& session_id);
  // Recalls every queued terminal notice (`terminal`) or completion notice.
  void withdraw_mobile_notices(bool terminal);
  // The device's pending notices, newest first, with their labels; marks
  // nothing as sent.
  std::vector<models::PendingNoticeSummary> pending_notices(const std::string& device_id);
  // The sessions recalled for the device, newest recall first.
  std::vector<std::string> recalled_sessions(const std::string& device_id);
  // The device's notice of the session as the outbox holds it now.
  std::optional<notice_outbox::PendingNotice> queued_notice(const std::string& device_id,
                                                            const std::string& session_id);
  // The push worker's hooks after a push of a notice: it waits until
  // `until_ms` (the worker is paused), or a retry's time after a failure.
  void note_push_paused(const std::string& device_id,
                        const std::optional<std::string>& notice_session, std::int64_t until_ms);
  void note_push_failed(const std::string& device_id,
                        const std::optional<std::string>& notice_session);

  // Tells the windows of a completion or terminal notice, or posts a system
  // notification when there is no window to tell.
  void notify_desktop_completion(models::TerminalCompletionEvent notice);

  // The "notice-watch" thread: a flush every 2 s until Core stops or goes.
  void spawn_notice_watchdog();

 private:
  void queue_recall_pushes(const std::string& session_id);
  void post_completion_notice(const std::string& session_id, const std::string& project_id,
                              const std::string& heading, const std::string& message);

  struct NoticeBook {
    notice_outbox::Outbox outbox;
    // (device, session) pairs whose notice went out as a push, with when:
    // only these get a push that recalls the notice.
    notice_outbox::DeviceTimeMap pushed;
  };

  Core& core_;
  locks::Mutex<NoticeBook> notices_{"notice outbox"};
  locks::Mutex<notice_outbox::DeviceTimeMap> recalls_{"notice recalls"};
};

}  // namespace notices
}  // namespace core
