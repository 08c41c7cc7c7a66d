// The outbox's pure rules: pruning, acknowledgement, withdrawal and the
// flush's choice of what is due.
#include "host/notice_outbox/notice_outbox.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "host/messages/server_message.hpp"

namespace notice_outbox {

namespace {

// Keeps the kPerDevice entries with the newest times; `time_of` reads an
// entry's time.
template <class Map, class TimeOf>
void prune(Map& entries, std::int64_t now, TimeOf time_of) {
  // Expired entries go first, so they don't take places from live ones. An entry exactly
  // kNoticeLifeMs old stays, as does one dated in the future, whose age is negative.
  std::erase_if(entries, [&](const auto& entry) {
    return age_ms(now, time_of(entry.second)) > kNoticeLifeMs;
  });
  if (entries.size() <= kPerDevice) return;
  // Keys are copied out with their times because the map is ordered by key, not by age. After the
  // sort the newest come first and everything from index kPerDevice on is erased; among equal
  // times, which entry survives is not defined.
  std::vector<std::pair<std::int64_t, std::string>> order;
  order.reserve(entries.size());
  for (const auto& [key, value] : entries) order.emplace_back(time_of(value), key);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kPerDevice; i < order.size(); ++i) entries.erase(order[i].second);
}

}  // namespace

PendingNotice PendingNotice::from_event(const models::TerminalCompletionEvent& event,
                                        std::int64_t created_at_ms) {
  PendingNotice notice;
  notice.notice_id = event.notice_id;
  notice.session_id = event.session_id;
  notice.project_id = event.project_id;
  notice.title = event.title;
  notice.started_at = event.started_at;
  notice.finished_at = event.finished_at;
  notice.body = event.body;
  notice.created_at_ms = created_at_ms;
  return notice;
}

// The values are matched by position, here and in message(), so their order must follow the
// members of the target type; two swapped texts would still compile.
models::TerminalCompletionEvent PendingNotice::event() const {
  return {notice_id, session_id, project_id, title, started_at, finished_at, body};
}

messages::server::SessionCompleted PendingNotice::message() const {
  return {notice_id, session_id, project_id, title, started_at, finished_at, body};
}

// Saturates instead of overflowing. With now = 1 and then = the lowest int64, the true age doesn't
// fit, so the highest value is returned and the entry counts as expired; an overflow the other way
// gives the lowest value.
std::int64_t age_ms(std::int64_t now, std::int64_t then) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) {
    return then < 0 ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
  }
  return age;
}

void prune_device_outbox(DeviceNotices& notices, std::int64_t now) {
  prune(notices, now, [](const PendingNotice& notice) { return notice.created_at_ms; });
}

void prune_device_recalls(DeviceTimes& times, std::int64_t now) {
  prune(times, now, [](std::int64_t time) { return time; });
}

// Erases the notices whose ids are listed and keeps the rest. Entries are keyed by session, so the
// id inside is compared: a late acknowledgement of an older notice leaves a newer one of the same
// session in place. Unknown ids have no effect.
void retain_unacked(DeviceNotices& notices, const std::vector<std::string>& notice_ids) {
  std::erase_if(notices, [&](const auto& entry) {
    return std::find(notice_ids.begin(), notice_ids.end(), entry.second.notice_id) !=
           notice_ids.end();
  });
}

// The result is a set, so a session whose notice was waiting for several devices is named once.
std::set<std::string> take_notices_of_kind(Outbox& outbox, bool terminal) {
  std::set<std::string> sessions;
  for (auto& [device, notices] : outbox) {
    std::erase_if(notices, [&](const auto& entry) {
      if (entry.second.terminal() != terminal) return false;
      sessions.insert(entry.first);
      return true;
    });
  }
  std::erase_if(outbox, [](const auto& entry) { return entry.second.empty(); });
  return sessions;
}

void remove_session(Outbox& outbox, const std::string& session_id) {
  for (auto& [device, notices] : outbox) notices.erase(session_id);
  std::erase_if(outbox, [](const auto& entry) { return entry.second.empty(); });
}

// Choosing also stamps the outbox: a notice put in the plan is marked as pushed or sent at `now`,
// so the caller has to carry the plan out. Pushes ignore whether the device is connected, and one
// notice can be in both lists.
FlushPlan plan_flush(Outbox& outbox, const std::set<std::string>& connected, bool deliver_new,
                     std::int64_t now) {
  FlushPlan plan;
  for (auto& [device, notices] : outbox) {
    prune_device_outbox(notices, now);
    for (auto& [session, notice] : notices) {
      // A notice is pushed once; only rearm_push makes it eligible again.
      if (notice.pushed_at_ms) continue;
      if (notice.push_after_ms && *notice.push_after_ms > now) continue;
      notice.pushed_at_ms = now;
      plan.pushes.emplace_back(device, notice);
    }
    if (!connected.count(device)) continue;
    for (auto& [session, notice] : notices) {
      // A sent notice still in the outbox is unacknowledged, and goes again once kResendAfterMs
      // has passed. This holds even when deliver_new is false, which holds back only notices never
      // sent.
      if (notice.sent_at_ms && age_ms(now, *notice.sent_at_ms) < kResendAfterMs) continue;
      if (!notice.sent_at_ms && !deliver_new) continue;
      notice.sent_at_ms = now;
      plan.sends.emplace_back(device, notice);
    }
  }
  std::erase_if(outbox, [](const auto& entry) { return entry.second.empty(); });
  return plan;
}

// Both fields must change: with the old push stamp left in place, plan_flush would skip the notice
// whatever its new time. The sent time is untouched, so resending keeps its own rhythm.
void rearm_push(PendingNotice& notice, std::int64_t push_after_ms) {
  notice.pushed_at_ms.reset();
  notice.push_after_ms = push_after_ms;
}

}  // namespace notice_outbox
