// Desktop notifications on Linux: the freedesktop notification service
// (org.freedesktop.Notifications on the user's session bus). A notice is
// posted with one default action, so that a click on it is reported as
// that action; the caller may wait for what the user did with it.
#pragma once

#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace platform::notifications {

struct Notice {
  std::string app_name;       // shown as the sender
  std::string desktop_entry;  // the application's desktop entry, without ".desktop"
  std::string title;
  std::string body;
  // Wait for the user's response; otherwise return once it is posted.
  bool wait = false;
};

enum class Response {
  clicked,  // the notice itself (its default action) was clicked
  closed,   // dismissed, expired or closed otherwise
  none,     // not waited for, or the bus went away first
};

// The text with "&", "<" and ">" written as entities: what a body must be
// for a service that reads bodies as markup, so that program text (a tab
// title) is shown as it is and never read as a link or an image.
std::string escape_markup(std::string_view text);

// Posts the notice (its body escaped when the service lists "body-markup")
// and, when asked, blocks until it is clicked or closed or
// the bus connection ends. Fails with the bus's text when no session bus or
// no notification service answers. Any thread; each call has a connection
// of its own.
base::Result<Response> post(const Notice& notice);

}  // namespace platform::notifications
