// The service-run host: how it knows it is one, and what it does when the
// manager stops it. The manager's stop is a SIGTERM; the host answers it
// with the same hand-off as an update (session records saved, terminals
// given to the keeper) so stopping the service does not end the user's shells.
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/service/service.hpp"

namespace service {

bool started_as_service(std::span<char* const> args) {
  for (const char* arg : args) {
    if (arg != nullptr && std::string_view(arg) == "--service") return true;
  }
  return false;
}

void install_sigterm_handoff(std::function<void()> hand_off) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  try {
    std::thread(debug::with_thread_tag("sigterm", [term, hand_off = std::move(hand_off)] {
      int signal = 0;
      while (::sigwait(&term, &signal) != 0 || signal != SIGTERM) {
      }
      debug::log("service", "SIGTERM: handing the terminals over and exiting");
      if (hand_off) hand_off();
    })).detach();
  } catch (const std::system_error& error) {
    debug::log("service", std::string("could not start the SIGTERM waiter: ") + error.what());
  }
}

}  // namespace service
