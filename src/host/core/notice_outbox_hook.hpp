// Where the output handler hands a terminal notice a program raised: the
// notice outbox queues it for the paired devices and delivers what is due,
// and the desktop is told. The outbox fills this hook when it starts; until
// it does, devices get nothing and the desktop is told through the windows
// that show the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/models/desktop_events.hpp"

namespace core {

struct NoticeOutboxHook {
  // Queues a copy of the notice (with its creation time, Unix ms) for each
  // device; answers how many were queued.
  std::function<std::size_t(const std::vector<std::string>& device_ids,
                            const models::TerminalCompletionEvent& notice,
                            std::int64_t created_at_ms)>
      queue_device_notices;
  // Delivers what is due, new notices too with `deliver_new`; answers how
  // many messages were queued to clients.
  std::function<std::size_t(bool deliver_new)> flush_notice_outbox;
  // Shows the notice on the desktop.
  std::function<void(models::TerminalCompletionEvent)> notify_desktop_completion;
};

}  // namespace core
