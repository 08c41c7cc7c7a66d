/*
 * Cuts and cleans a name before the kernel sees it, since pthread_setname_np refuses an overlong
 * name instead of shortening it: "pty kill timer 1" becomes "pty_kill_timer_".
 */
#include "platform/posix/thread_name.hpp"

#include <pthread.h>

namespace platform::posix {

std::string thread_name(std::string_view name) {
  std::string out(name.substr(0, thread_name_limit));
  for (char& c : out) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
    if (!plain) c = '_';
  }
  return out;
}

void name_this_thread(std::string_view name) {
  ::pthread_setname_np(::pthread_self(), thread_name(name).c_str());
}

}  // namespace platform::posix
