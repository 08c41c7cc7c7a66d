/*
 * Has OpenSSL free what it holds for the calling thread.
 */
#include "shared/security/thread_state.hpp"

#include <openssl/crypto.h>

namespace security {

void release_thread_state() {
  OPENSSL_thread_stop();
}

}  // namespace security
