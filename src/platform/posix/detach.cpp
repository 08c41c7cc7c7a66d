#include "platform/posix/detach.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix/fd.hpp"

namespace platform::posix {

void detach_child(int keep) {
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A blocked mask and ignored dispositions survive fork and exec: the
  // host blocks SIGTERM for its "sigterm" thread, and a keeper that kept it
  // blocked would pass it on to every shell it starts.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  const int kept[] = {keep};
  close_fds_from(3, kept, keep >= 0 ? 1 : 0);
}

}  // namespace platform::posix
