// How the account's work leaves the caller: a task on the runtime's
// blocking pool (its calls block for up to their time-out), counted while
// it runs so that whoever ends the host can wait for none to be left. Here,
// not in a header, so that the account's sources do not compile the runtime.
#include <atomic>
#include <utility>

#include "host/core/account/account.hpp"
#include "host/core/core.hpp"
#include "host/rt/rt.hpp"
#include "shared/security/thread_state.hpp"

namespace core::account {

void Account::spawn_account_task(std::function<void(Core&)> work) {
  account_tasks_.fetch_add(1);
  (void)rt::spawn_blocking([self = core_.shared_from_this(), work = std::move(work)]() mutable {
    // The pool thread keeps none of the crypto library's per-thread state
    // from the task's calls (see security::release_thread_state).
    struct Done {
      std::atomic<int>& count;
      ~Done() {
        security::release_thread_state();
        count.fetch_sub(1);
      }
    } done{self->account().account_tasks_};
    work(*self);
  });
}

}  // namespace core::account
