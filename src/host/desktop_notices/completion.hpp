// The host's own desktop notification of a completion or terminal notice:
// its wording, and the posting on a short-lived "notice" thread that waits
// for the user's click. At most 16 such threads wait at once; later notices
// are still shown but do not wait, so a click on them does nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace desktop_notices {

// How many notice threads may wait for a click at once.
inline constexpr int kMaxWaiting = 16;

// The heading and the message of a notice (each input trimmed first): the
// project name or "A project", " - " and the tab name when there is one;
// then the body (with "title: " in front when the title differs), or
// "<title> finished", or "A process finished".
std::pair<std::string, std::string> completion_notice_text(std::string project_name,
                                                           std::string tab_name, std::string title,
                                                           std::optional<std::string> body);

// Posts the notice from a thread of its own and returns at once; when the
// user clicks it, `on_click` runs on that thread. Failures are only logged
// ("could not show the completion notice: {}", category "notice").
void show_completion(std::string heading, std::string message, std::function<void()> on_click);

// Notice threads waiting for a click now.
int waiting_notices();

}  // namespace desktop_notices
