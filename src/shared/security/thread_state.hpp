// What a thread that used TLS or a digest leaves behind in the crypto
// library, freed by the thread itself.
#pragma once

namespace security {

// Frees the calling thread's crypto state (its error queue and the like).
// A thread that may still be ending while the process exits calls it last:
// the library's own thread-exit hook is gone once its exit-time cleanup has
// run, and what the thread held would then never be freed.
void release_thread_state();

}  // namespace security
