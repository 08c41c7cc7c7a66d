// The wording and posting of the host's completion notifications.
#include "host/desktop_notices/completion.hpp"

#include <atomic>
#include <thread>

#include "platform/notifications/notifications.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace desktop_notices {

namespace {

// The application's identity towards the notification service.
constexpr const char* kAppName = "Quorvane";
constexpr const char* kDesktopEntry = "com.quorvane.desktop";

// Counts threads that hold a waiting slot; threads that post without waiting are not in it once
// their attempt is undone.
std::atomic<int> waiting{0};

std::string trimmed(std::string text) {
  constexpr const char* blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  // Text of blanks alone ends here; otherwise `first` would be npos and `substr` would throw.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  // For "  ab " `first` is 2 and `last` is 3, so the length is 2.
  return text.substr(first, last - first + 1);
}

}  // namespace

std::pair<std::string, std::string> completion_notice_text(std::string project_name,
                                                           std::string tab_name, std::string title,
                                                           std::optional<std::string> body) {
  project_name = trimmed(std::move(project_name));
  tab_name = trimmed(std::move(tab_name));
  title = trimmed(std::move(title));
  // A missing body and a blank one are treated alike.
  const std::string text = trimmed(body.value_or(""));
  std::string heading = project_name.empty() ? "A project" : project_name;
  if (!tab_name.empty()) heading += " - " + tab_name;
  std::string message;
  if (!text.empty()) {
    // Title "Build" with body "ok" gives "Build: ok"; when both are "Build" it is said once.
    message = title.empty() || title == text ? text : title + ": " + text;
  } else {
    message = title.empty() ? "A process finished" : title + " finished";
  }
  return {std::move(heading), std::move(message)};
}

void show_completion(std::string heading, std::string message, std::function<void()> on_click) {
  // `fetch_add` answers the count before the addition: at 15 the thread gets the last slot, at 16
  // it gets none and the addition is undone. Testing and adding in one step keeps two callers from
  // both taking the last slot.
  const bool counted = waiting.fetch_add(1) < kMaxWaiting;
  if (!counted) waiting.fetch_sub(1);
  // The thread owns its strings and callback, since it is detached and outlives this call.
  std::thread(debug::with_thread_tag("notice", [heading = std::move(heading),
                                                message = std::move(message),
                                                on_click = std::move(on_click), counted] {
    platform::posix::name_this_thread("notice");
    auto response = platform::notifications::post(
        {kAppName, kDesktopEntry, heading, message, /*wait=*/counted});
    // The slot is given back before the result is looked at, so a failed post frees it too and a
    // slow `on_click` does not hold it.
    if (counted) waiting.fetch_sub(1);
    if (!response) {
      debug::log("notice", "could not show the completion notice: " + response.error());
      return;
    }
    if (*response == platform::notifications::Response::clicked && on_click) on_click();
  })).detach();
}

int waiting_notices() {
  return waiting.load();
}

}  // namespace desktop_notices
